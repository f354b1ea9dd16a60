#include "agent/registration_message.h"

#include "json/decode.h"
#include "json/writer.h"

namespace norvane {

namespace {

struct RegistrationReply {
  std::string deviceToken;
  std::string virtualIP;  // read only to refuse a reply that holds a non-string there
};

bool decodeValue(const json::Value& v, RegistrationReply& out, json::DecodeFailure& failure) {
  static constexpr std::array fields{
      json::field<&RegistrationReply::deviceToken>("device_token"),
      json::field<&RegistrationReply::virtualIP>("virtual_ip"),
  };
  return json::decodeRecord(v, out, fields, failure);
}

}  // namespace

std::map<std::string, std::string> registrationFields(
    std::string_view hostName, std::string_view publicKeyBase64,
    const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> fields{
      {"name", std::string(hostName)},
      {"os", "windows"},
      {"public_key", std::string(publicKeyBase64)},
  };
  for (const auto& [key, value] : extra) fields[key] = value;
  return fields;
}

std::string encodeRegistrationRequest(const std::map<std::string, std::string>& fields) {
  json::Writer w;
  w.stringMap(fields);
  return w.take();
}

Result<std::string> decodeRegistrationReply(std::string_view body) {
  RegistrationReply reply;
  if (!json::decode(body, json::InputMode::WholeInput, reply) || reply.deviceToken.empty())
    return fail("invalid enrollment response");
  return std::move(reply.deviceToken);
}

}  // namespace norvane
