#include "json/decode.h"

namespace norvane::json {

namespace {

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::False:
    case Kind::True:
      return "a boolean";
    case Kind::Integer:
      return "an integer";
    case Kind::OtherNumber:
      return "a number that is not a 64-bit integer";
    case Kind::String:
      return "a string";
    case Kind::Array:
      return "an array";
    case Kind::Object:
      return "an object";
  }
  return "a value";
}

}  // namespace

bool decodeValue(const Value& v, std::string& out, DecodeFailure& failure) {
  if (v.kind() == Kind::String) {
    out.assign(v.string());
    return true;
  }
  if (v.kind() == Kind::Null) return true;
  recordTypeMismatch(v, "a string", failure);
  return false;
}

bool decodeValue(const Value& v, int64_t& out, DecodeFailure& failure) {
  if (v.kind() == Kind::Integer) {
    out = v.integer();
    return true;
  }
  if (v.kind() == Kind::Null) return true;
  recordTypeMismatch(v, "an integer", failure);
  return false;
}

bool decodeValue(const Value& v, bool& out, DecodeFailure& failure) {
  if (v.kind() == Kind::True || v.kind() == Kind::False) {
    out = v.kind() == Kind::True;
    return true;
  }
  if (v.kind() == Kind::Null) return true;
  recordTypeMismatch(v, "a boolean", failure);
  return false;
}

bool equalFoldKey(std::string_view key, std::string_view name) {
  constexpr std::string_view kelvin = "\xE2\x84\xAA";  // U+212A
  constexpr std::string_view longS = "\xC5\xBF";       // U+017F
  std::size_t i = 0;
  for (const char want : name) {
    if (i >= key.size()) return false;
    const char c = key[i];
    if (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') == want : c == want) {
      ++i;
    } else if (want == 'k' && key.substr(i, kelvin.size()) == kelvin) {
      i += kelvin.size();
    } else if (want == 's' && key.substr(i, longS.size()) == longS) {
      i += longS.size();
    } else {
      return false;
    }
  }
  return i == key.size();
}

void recordTypeMismatch(const Value& v, std::string_view expected, DecodeFailure& failure) {
  failure.path.clear();
  failure.expected = expected;
  failure.found = v.kind();
}

void prependPath(DecodeFailure& failure, std::string_view key) {
  std::string path(key);
  if (!failure.path.empty() && failure.path.front() != '[') path += '.';
  failure.path.insert(0, path);
}

void prependIndex(DecodeFailure& failure, std::size_t index) {
  std::string path = "[";
  path += std::to_string(index);
  path += ']';
  if (!failure.path.empty() && failure.path.front() != '[') path += '.';
  failure.path.insert(0, path);
}

Error decodeError(const DecodeFailure& failure) {
  std::string message = "json: ";
  if (!failure.path.empty()) message += failure.path + ": ";
  message += "expected " + failure.expected + ", found " + std::string(kindName(failure.found));
  return Error(message);
}

}  // namespace norvane::json
