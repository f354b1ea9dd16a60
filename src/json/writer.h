#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::json {

// Writes compact JSON (no blanks, no line breaks) into a string. The caller gives the structure;
// the writer places the commas and colons. Strings are escaped so that the text is also safe
// inside HTML: "<", ">" and "&" as \u003c, \u003e and \u0026, U+2028 and U+2029 as \u2028 and
// \u2029, and every byte that is not valid UTF-8 as \ufffd, as Go's encoder writes them.
class Writer {
 public:
  void beginObject();
  void endObject();
  void key(std::string_view name);
  void beginArray();
  void endArray();
  void string(std::string_view text);
  void integer(int64_t value);
  void boolean(bool value);
  void null();

  // A list that was never set is written as null, an empty one as [].
  void stringList(const std::optional<std::vector<std::string>>& list);
  // An object with the map's keys in ascending byte order (the order of std::map<std::string>).
  void stringMap(const std::map<std::string, std::string>& map);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();

  std::string out_;
  bool needComma_ = false;
};

// Appends text as a quoted, escaped JSON string.
void appendQuoted(std::string& out, std::string_view text);

}  // namespace norvane::json
