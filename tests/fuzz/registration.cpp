// Enrollment's two messages. The reply: any body gives a non-empty token or the one error text.
// The request: fields made of the input (NUL-separated keys and values) encode as one JSON
// object that holds them in order, repaired to UTF-8, with nothing that HTML would read.
#include <map>
#include <string>

#include "agent/registration_message.h"
#include "fuzz_check.h"
#include "json/document.h"
#include "json/utf8.h"

namespace norvane {
namespace {

std::map<std::string, std::string> fieldsOf(std::string_view input) {
  std::map<std::string, std::string> fields;
  while (!input.empty()) {
    size_t keyEnd = input.find('\0');
    std::string key(input.substr(0, keyEnd));
    input = keyEnd == std::string_view::npos ? std::string_view() : input.substr(keyEnd + 1);
    size_t valueEnd = input.find('\0');
    fields[key] = std::string(input.substr(0, valueEnd));
    input = valueEnd == std::string_view::npos ? std::string_view() : input.substr(valueEnd + 1);
  }
  return fields;
}

std::string repaired(std::string_view text) {
  std::string out;
  json::appendRepairedUtf8(out, text);
  return out;
}

void checkRequest(std::string_view input) {
  const auto fields = registrationFields("host", "key", fieldsOf(input));
  const std::string body = encodeRegistrationRequest(fields);
  fuzz::check(body.find_first_of("<>&\n") == std::string::npos, "the body is HTML-safe");

  Result<json::Document> doc = json::parse(body, json::InputMode::WholeInput);
  if (!doc) fuzz::fail("the body is JSON");
  fuzz::check(doc->root().kind() == json::Kind::Object, "the body is an object");
  auto field = fields.begin();
  for (const auto member : doc->root().members()) {
    fuzz::check(field != fields.end(), "no member beyond the fields");
    fuzz::check(member.key == repaired(field->first), "keys in order");
    fuzz::check(member.value.kind() == json::Kind::String, "values are strings");
    fuzz::check(member.value.string() == repaired(field->second), "values as given");
    ++field;
  }
  fuzz::check(field == fields.end(), "every field written");
}

}  // namespace
}  // namespace norvane

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvane;
  const std::string_view input = fuzz::text(data, size);

  Result<std::string> token = decodeRegistrationReply(input);
  if (token) {
    fuzz::check(!token->empty(), "a token is never empty");
  } else {
    fuzz::check(token.error().message() == "invalid enrollment response", "the one error text");
  }

  checkRequest(input);
  return 0;
}
