#include "control_api.h"

#include <boost/json.hpp>
#include <optional>
#include <string>

namespace devcp {
namespace {

HttpReply jsonReply(json::object body) {
  return HttpReply{200, "application/json", json::serialize(body) + "\n", {}};
}

bool validCloseCode(int64_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

json::object recordJson(const RecordedRequest& record) {
  json::array headers;
  for (const auto& [name, value] : record.headers) headers.push_back(json::array{name, value});
  return json::object{{"kind", record.kind},
                      {"method", record.method},
                      {"target", record.target},
                      {"headers", std::move(headers)},
                      {"body", record.body}};
}

HttpReply push(Server& server, const json::object& body) {
  std::string data;
  bool binary = false;
  if (body.contains("sync")) {
    for (const auto& stream : server.streams) server.sendSync(*stream);
    return jsonReply({{"streams", server.streams.size()}});
  }
  if (const json::value* v = body.if_contains("text"); v && v->is_string()) {
    data = std::string(v->as_string());
  } else if (const json::value* b = body.if_contains("base64"); b && b->is_string()) {
    std::optional<std::string> decoded = decodeBase64(b->as_string());
    if (!decoded) return text(400, "\"base64\" is not standard Base64");
    data = std::move(*decoded);
    binary = true;
  } else {
    return text(400, "give \"text\", \"base64\" or \"sync\"");
  }
  if (const json::value* v = body.if_contains("binary")) {
    if (!v->is_bool()) return text(400, "\"binary\" must be true or false");
    binary = v->as_bool();
  }
  for (const auto& stream : server.streams) stream->send(data, binary);
  return jsonReply({{"streams", server.streams.size()}});
}

HttpReply closeStreams(Server& server, const json::object& body) {
  bool abrupt = false;
  int64_t code = 1000;
  if (const json::value* v = body.if_contains("abrupt")) {
    if (!v->is_bool()) return text(400, "\"abrupt\" must be true or false");
    abrupt = v->as_bool();
  }
  if (const json::value* v = body.if_contains("code")) {
    if (!v->is_int64() || !validCloseCode(v->as_int64())) {
      return text(400, "\"code\" must be a close code that may be sent");
    }
    code = v->as_int64();
  }
  size_t count = server.streams.size();
  // Copied first: a reset ends the session, which leaves the set.
  auto streams = server.streams;
  for (const auto& stream : streams) {
    if (abrupt) {
      stream->reset();
    } else {
      stream->close(static_cast<uint16_t>(code));
    }
  }
  return jsonReply({{"streams", count}});
}

std::optional<bool> flag(const json::object& body, const char* key) {
  const json::value* v = body.if_contains(key);
  if (!v || !v->is_bool()) return std::nullopt;
  return v->as_bool();
}
}  // namespace

HttpReply answerControl(Server& server, const Request& request) {
  const std::string path = pathOf(request.target());
  const bool post = request.method() == http::verb::post;
  json::object body;
  if (post && !request.body().empty()) {
    boost::system::error_code ec;
    json::value parsed = json::parse(request.body(), ec);
    if (ec || !parsed.is_object()) return text(400, "the body must be a JSON object");
    body = std::move(parsed.as_object());
  }
  ControlPlane& cp = server.control_plane;

  if (path == "/push" && post) return push(server, body);
  if (path == "/close" && post) return closeStreams(server, body);
  if (path == "/ping" && post) {
    const json::value* data = body.if_contains("data");
    if (data && (!data->is_string() || data->as_string().size() > 125)) {
      return text(400, "\"data\" must be a string of at most 125 bytes");
    }
    for (const auto& stream : server.streams) {
      stream->ping(data ? std::string(data->as_string()) : std::string());
    }
    return jsonReply({{"streams", server.streams.size()}});
  }
  if (path == "/stream-events") {
    if (request.method() == http::verb::delete_) {
      server.stream_events.clear();
      return jsonReply({});
    }
    return jsonReply({{"events", server.stream_events}});
  }
  if (path == "/refuse" && post) {
    const json::value* v = body.if_contains("status");
    if (!v || v->is_null()) {
      server.modes.refuse_status = 0;
    } else if (v->is_int64() && v->as_int64() >= 200 && v->as_int64() <= 599) {
      server.modes.refuse_status = static_cast<unsigned>(v->as_int64());
    } else {
      return text(400, "\"status\" must be an HTTP status from 200 to 599, or null");
    }
    return jsonReply({{"refuse_status", server.modes.refuse_status}});
  }
  if (path == "/register-reply" && post) {
    const json::value* status = body.if_contains("status");
    if (!status || status->is_null()) {
      cp.setRegisterReply(std::nullopt);
      return jsonReply({});
    }
    const json::value* reply_body = body.if_contains("body");
    const json::value* type = body.if_contains("content_type");
    if (!status->is_int64() || status->as_int64() < 200 || status->as_int64() > 599 ||
        (reply_body && !reply_body->is_string()) || (type && !type->is_string())) {
      return text(400, "give \"status\" (200 to 599) and optionally \"body\" and \"content_type\"");
    }
    cp.setRegisterReply(HttpReply{static_cast<unsigned>(status->as_int64()),
                                  type ? std::string(type->as_string()) : "application/json",
                                  reply_body ? std::string(reply_body->as_string()) : "",
                                  {}});
    return jsonReply({});
  }
  if (path == "/stall" && post) {
    std::optional<bool> on = flag(body, "on");
    if (!on) return text(400, "\"on\" must be true or false");
    server.modes.stall = *on;
    return jsonReply({{"stall", *on}});
  }
  if (path == "/auto-sync" && post) {
    std::optional<bool> on = flag(body, "on");
    if (!on) return text(400, "\"on\" must be true or false");
    server.modes.auto_sync = *on;
    return jsonReply({{"auto_sync", *on}});
  }
  if (path == "/tokens" && post) {
    SeededDevice seed;
    const json::value* token = body.if_contains("token");
    if (!token || !token->is_string() || token->as_string().empty()) {
      return text(400, "\"token\" must be a non-empty string");
    }
    seed.token = std::string(token->as_string());
    if (const json::value* v = body.if_contains("node_id"); v && v->is_int64()) {
      seed.node_id = v->as_int64();
    }
    if (const json::value* v = body.if_contains("name"); v && v->is_string()) {
      seed.name = std::string(v->as_string());
    }
    if (const json::value* v = body.if_contains("virtual_ip"); v && v->is_string()) {
      seed.virtual_ip = std::string(v->as_string());
    }
    std::string error;
    const Device* device = cp.seedToken(seed, error);
    if (!device) return text(409, error);
    return jsonReply(
        {{"node_id", device->node_id}, {"name", device->name}, {"virtual_ip", device->virtual_ip}});
  }
  if (path == "/requests") {
    if (request.method() == http::verb::delete_) {
      cp.clearRequests();
      return jsonReply({});
    }
    json::array records;
    for (const RecordedRequest& record : cp.requests()) records.push_back(recordJson(record));
    return jsonReply({{"requests", std::move(records)}});
  }
  if (path == "/stats") {
    return jsonReply({{"open_streams", server.streams.size()},
                      {"handshakes", server.handshakes},
                      {"network_version", server.network_version},
                      {"refuse_status", server.modes.refuse_status},
                      {"stall", server.modes.stall},
                      {"auto_sync", server.modes.auto_sync}});
  }
  return text(404, "no such control request");
}

}  // namespace devcp
