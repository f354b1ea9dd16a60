#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/document.h"

namespace norvane::json {

// Decoding JSON into C++ records, by the rules every input of the client shares:
// - a key matches a field exactly or, failing that, without regard to letter case;
// - members are applied in document order, so of a key written twice the later value wins;
// - keys of no field are ignored;
// - null leaves a text, number or boolean as it is (its zero value, unless an earlier duplicate
//   set it) and makes a list absent;
// - a value of the wrong JSON type anywhere makes the whole input invalid;
// - integers are signed 64-bit; a fraction, an exponent or a value out of range is a wrong type.

// Where and why decoding stopped; turned into the error's message.
struct DecodeFailure {
  std::string path;      // e.g. "peers[2].persistent_keepalive"; empty for the top level
  std::string expected;  // e.g. "an integer"
  Kind found = Kind::Null;
};

bool decodeValue(const Value& v, std::string& out, DecodeFailure& failure);
bool decodeValue(const Value& v, int64_t& out, DecodeFailure& failure);
bool decodeValue(const Value& v, bool& out, DecodeFailure& failure);

template <typename T>
bool decodeValue(const Value& v, std::optional<std::vector<T>>& out, DecodeFailure& failure);

// One field of a record: its JSON key (lower snake case) and how its value is decoded.
template <typename Record>
struct Field {
  std::string_view key;
  bool (*decode)(const Value&, Record&, DecodeFailure&);
};

namespace detail {
template <auto Member>
struct MemberTraits;
template <typename R, typename F, F R::*Member>
struct MemberTraits<Member> {
  using Record = R;
};
}  // namespace detail

// The field of a record that the member pointer names, read from the given key.
template <auto Member>
constexpr Field<typename detail::MemberTraits<Member>::Record> field(std::string_view key) {
  using Record = typename detail::MemberTraits<Member>::Record;
  return {key, [](const Value& v, Record& r, DecodeFailure& failure) {
            return decodeValue(v, r.*Member, failure);
          }};
}

// True when key equals name (an ASCII field name in lower case) under Unicode simple case
// folding, as Go matches keys: ASCII letters in either case, and also U+212A KELVIN SIGN for
// "k" and U+017F LATIN SMALL LETTER LONG S for "s", the only other characters that fold to an
// ASCII letter.
bool equalFoldKey(std::string_view key, std::string_view name);

void recordTypeMismatch(const Value& v, std::string_view expected, DecodeFailure& failure);
void prependPath(DecodeFailure& failure, std::string_view key);
void prependIndex(DecodeFailure& failure, std::size_t index);

// Decodes an object into a record through its field table; null leaves the record as it is.
template <typename Record, std::size_t N>
bool decodeRecord(const Value& v, Record& out, const std::array<Field<Record>, N>& fields,
                  DecodeFailure& failure) {
  if (v.kind() == Kind::Null) return true;
  if (v.kind() != Kind::Object) {
    recordTypeMismatch(v, "an object", failure);
    return false;
  }
  for (const auto member : v.members()) {
    const Field<Record>* match = nullptr;
    for (const auto& f : fields)
      if (f.key == member.key) {
        match = &f;
        break;
      }
    if (!match)
      for (const auto& f : fields)
        if (equalFoldKey(member.key, f.key)) {
          match = &f;
          break;
        }
    if (!match) continue;
    if (!match->decode(member.value, out, failure)) {
      prependPath(failure, match->key);
      return false;
    }
  }
  return true;
}

template <typename T>
bool decodeValue(const Value& v, std::optional<std::vector<T>>& out, DecodeFailure& failure) {
  if (v.kind() == Kind::Null) {
    out.reset();
    return true;
  }
  if (v.kind() != Kind::Array) {
    recordTypeMismatch(v, "an array", failure);
    return false;
  }
  std::vector<T> items;
  items.reserve(v.elements().size());
  for (const Value element : v.elements()) {
    if (!decodeValue(element, items.emplace_back(), failure)) {
      prependIndex(failure, items.size() - 1);
      return false;
    }
  }
  out = std::move(items);
  return true;
}

// The error for a failed decoding, e.g. "json: peers[0].node_id: expected an integer, found a
// string".
Error decodeError(const DecodeFailure& failure);

// Parses input and decodes its value into out, which must start out zero.
template <typename T>
Result<void> decode(std::string_view input, InputMode mode, T& out) {
  Result<Document> doc = parse(input, mode);
  if (!doc) return fail(doc.error());
  DecodeFailure failure;
  if (!decodeValue(doc->root(), out, failure)) return fail(decodeError(failure));
  return {};
}

}  // namespace norvane::json
