#include "json/writer.h"

#include "json/utf8.h"

namespace norvane::json {

void Writer::separate() {
  if (needComma_) out_ += ',';
}

void Writer::beginObject() {
  separate();
  out_ += '{';
  needComma_ = false;
}

void Writer::endObject() {
  out_ += '}';
  needComma_ = true;
}

void Writer::key(std::string_view name) {
  separate();
  appendQuoted(out_, name);
  out_ += ':';
  needComma_ = false;
}

void Writer::beginArray() {
  separate();
  out_ += '[';
  needComma_ = false;
}

void Writer::endArray() {
  out_ += ']';
  needComma_ = true;
}

void Writer::string(std::string_view text) {
  separate();
  appendQuoted(out_, text);
  needComma_ = true;
}

void Writer::integer(int64_t value) {
  separate();
  out_ += std::to_string(value);
  needComma_ = true;
}

void Writer::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  needComma_ = true;
}

void Writer::null() {
  separate();
  out_ += "null";
  needComma_ = true;
}

void Writer::stringList(const std::optional<std::vector<std::string>>& list) {
  if (!list) {
    null();
    return;
  }
  beginArray();
  for (const auto& item : *list) string(item);
  endArray();
}

void Writer::stringMap(const std::map<std::string, std::string>& map) {
  beginObject();
  for (const auto& [name, value] : map) {
    key(name);
    string(value);
  }
  endObject();
}

void appendQuoted(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = validUtf8Length(text, i);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else if (n == 3 && c == 0xE2 && text[i + 1] == '\x80' &&
                 (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
        out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace norvane::json
