#include "json/document.h"

#include <boost/json/basic_parser_impl.hpp>
#include <optional>

#include "json/utf8.h"

namespace norvane::json {

// The handler of Boost's push parser: appends one node per event.
class DocumentBuilder {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  explicit DocumentBuilder(std::size_t inputSize) {
    // A sync message takes some 14 bytes per node; growing the list of a large one once would
    // copy it and touch twice its memory.
    doc.nodes_.reserve(inputSize / 12 + 1);
    doc.text_.reserve(inputSize);
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) { return open(Kind::Array); }
  bool on_array_end(std::size_t n, error_code&) { return close(n); }
  bool on_object_begin(error_code&) { return open(Kind::Object); }
  bool on_object_end(std::size_t n, error_code&) { return close(n); }
  bool on_string_part(string_view s, std::size_t, error_code&) { return textPart(s); }
  bool on_string(string_view s, std::size_t, error_code&) { return text(s); }
  bool on_key_part(string_view s, std::size_t, error_code&) { return textPart(s); }
  bool on_key(string_view s, std::size_t, error_code&) { return text(s); }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(int64_t i, string_view, error_code&) {
    Document::Node& node = push(Kind::Integer);
    node.integer = i;
    return true;
  }
  bool on_uint64(uint64_t, string_view, error_code&) { return push(Kind::OtherNumber), true; }
  bool on_double(double, string_view, error_code&) { return push(Kind::OtherNumber), true; }
  bool on_bool(bool b, error_code&) { return push(b ? Kind::True : Kind::False), true; }
  bool on_null(error_code&) { return push(Kind::Null), true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  Document doc;

 private:
  Document::Node& push(Kind kind) {
    Document::Node& node = doc.nodes_.emplace_back();
    node.kind = kind;
    node.end = 0;
    return node;
  }

  bool open(Kind kind) {
    open_.push_back(doc.nodes_.size());
    push(kind);
    return true;
  }

  bool close(std::size_t count) {
    Document::Node& node = doc.nodes_[open_.back()];
    open_.pop_back();
    node.end = doc.nodes_.size();
    node.length = count;
    return true;
  }

  bool textPart(string_view s) {
    if (!textStart_) textStart_ = doc.text_.size();
    doc.text_.append(s.data(), s.size());
    return true;
  }

  // The parser passes bytes that are not UTF-8 through unchanged; they are repaired here, once
  // the whole string is known, so that a sequence split across parts is judged as a whole.
  bool text(string_view s) {
    const std::size_t start = textStart_.value_or(doc.text_.size());
    textStart_.reset();
    doc.text_.append(s.data(), s.size());
    const std::string_view written(doc.text_.data() + start, doc.text_.size() - start);
    if (!isValidUtf8(written)) {
      std::string repaired;
      appendRepairedUtf8(repaired, written);
      doc.text_.resize(start);
      doc.text_.append(repaired);
    }
    Document::Node& node = push(Kind::String);
    node.offset = start;
    node.length = doc.text_.size() - start;
    return true;
  }

  std::vector<std::size_t> open_;
  std::optional<std::size_t> textStart_;
};

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isBlank(std::string_view input) {
  for (char c : input)
    if (!isJsonSpace(c)) return false;
  return true;
}

std::optional<unsigned> hex4(std::string_view s, std::size_t pos) {
  if (pos + 4 > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    const char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= unsigned(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= unsigned(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= unsigned(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return v;
}

bool isHighSurrogate(std::optional<unsigned> v) { return v && *v >= 0xD800 && *v <= 0xDBFF; }
bool isLowSurrogate(std::optional<unsigned> v) { return v && *v >= 0xDC00 && *v <= 0xDFFF; }

// Boost's parser refuses an escaped UTF-16 surrogate without its partner, which RFC 8259 allows
// and Go reads as U+FFFD. The input is rewritten with \ufffd in its place, each escape keeping
// its length so that error offsets stay true; nothing when there is no such escape.
std::optional<std::string> withLoneSurrogatesReplaced(std::string_view input) {
  std::string out(input);
  bool changed = false;
  bool inString = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '"') {
      inString = !inString;
      continue;
    }
    if (!inString || c != '\\') continue;
    if (i + 1 >= out.size() || out[i + 1] != 'u') {
      ++i;  // a one-character escape
      continue;
    }
    const auto unit = hex4(out, i + 2);
    const bool pairFollows = isHighSurrogate(unit) && out.compare(i + 6, 2, "\\u") == 0 &&
                             isLowSurrogate(hex4(out, i + 8));
    if (pairFollows) {
      i += 11;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      out.replace(i + 2, 4, "fffd");
      changed = true;
      i += 5;
    } else {
      i += 5;
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

Error parseError(const boost::json::error_code& ec, std::size_t offset) {
  namespace bj = boost::json;
  if (ec == bj::error::incomplete) return Error("json: unexpected end of input");
  if (ec == bj::error::too_deep)
    return Error("json: nested deeper than " + std::to_string(kMaxDepth) + " levels");
  if (ec == bj::error::extra_data)
    return Error("json: unexpected data after the value at offset " + std::to_string(offset));
  return Error("json: invalid JSON at offset " + std::to_string(offset) + " (" + ec.message() +
               ")");
}

Result<Document> parseOnce(std::string_view input, InputMode mode) {
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<DocumentBuilder> parser(options, input.size());
  boost::json::error_code ec;
  std::size_t consumed = 0;
  if (mode == InputMode::WholeInput) {
    // The parser stops after the value; anything but white space after it is refused here.
    consumed = parser.write_some(false, input.data(), input.size(), ec);
    while (!ec && consumed < input.size() && isJsonSpace(input[consumed])) ++consumed;
    if (!ec && consumed < input.size()) ec = boost::json::error::extra_data;
  } else {
    consumed = parser.write_some(true, input.data(), input.size(), ec);
    // A number at the very end is only known to be complete once the input is declared over.
    if (!ec && !parser.done()) consumed += parser.write_some(false, nullptr, 0, ec);
  }
  if (ec) return fail(parseError(ec, consumed));
  return std::move(parser.handler().doc);
}

}  // namespace

Result<Document> parse(std::string_view input, InputMode mode) {
  if (isBlank(input)) return fail("json: empty input");
  Result<Document> doc = parseOnce(input, mode);
  if (doc) return doc;
  if (auto rewritten = withLoneSurrogatesReplaced(input)) {
    Result<Document> retried = parseOnce(*rewritten, mode);
    if (retried) return retried;
  }
  return doc;
}

}  // namespace norvane::json
