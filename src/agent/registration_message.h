#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/error.h"

namespace norvane {

// The fields of a registration request: "name", "os" ("windows") and "public_key", with every
// extra field set over them, so an extra key of the same name replaces the base value.
std::map<std::string, std::string> registrationFields(
    std::string_view hostName, std::string_view publicKeyBase64,
    const std::map<std::string, std::string>& extra);

// The request body: compact JSON, keys in ascending byte order, HTML-safe escapes, no newline.
std::string encodeRegistrationRequest(const std::map<std::string, std::string>& fields);

// The device token of a registration reply: the body must be one JSON object (or null) whose
// "device_token" is a non-empty string and whose "virtual_ip", if present, is a string or null.
// Otherwise "invalid enrollment response".
Result<std::string> decodeRegistrationReply(std::string_view body);

}  // namespace norvane
