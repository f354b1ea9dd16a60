#include "api/request_bodies.h"

#include "json/decode.h"

namespace norvane {

static bool decodeValue(const json::Value& v, ConnectRequest& out, json::DecodeFailure& failure) {
  static constexpr std::array fields{
      json::field<&ConnectRequest::username>("username"),
      json::field<&ConnectRequest::password>("password"),
      json::field<&ConnectRequest::serverURL>("server_url"),
  };
  return json::decodeRecord(v, out, fields, failure);
}

static bool decodeValue(const json::Value& v, ExitNodeRequest& out, json::DecodeFailure& failure) {
  static constexpr std::array fields{json::field<&ExitNodeRequest::exitNodeID>("exit_node_id")};
  return json::decodeRecord(v, out, fields, failure);
}

static bool decodeValue(const json::Value& v, AutostartRequest& out, json::DecodeFailure& failure) {
  static constexpr std::array fields{json::field<&AutostartRequest::enabled>("enabled")};
  return json::decodeRecord(v, out, fields, failure);
}

namespace {

template <typename Body>
Result<Body> decodeBody(std::string_view body) {
  Body out;
  if (Result<void> decoded = json::decode(body, json::InputMode::FirstValue, out); !decoded) {
    return fail(decoded.error());
  }
  return out;
}

}  // namespace

Result<ConnectRequest> decodeConnectRequest(std::string_view body) {
  return decodeBody<ConnectRequest>(body);
}

Result<ExitNodeRequest> decodeExitNodeRequest(std::string_view body) {
  return decodeBody<ExitNodeRequest>(body);
}

Result<AutostartRequest> decodeAutostartRequest(std::string_view body) {
  return decodeBody<AutostartRequest>(body);
}

}  // namespace norvane
