#include "api/replies.h"

namespace norvane {
namespace {

const char* statusText(int status) {
  switch (status) {
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    default:
      return "";
  }
}

// A Location value may not carry raw non-ASCII bytes.
std::string escapeNonASCII(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

class CORSHandler : public HttpHandler {
 public:
  explicit CORSHandler(std::unique_ptr<HttpHandler> next) : next_(std::move(next)) {}
  void serve(const ApiRequest& request, ApiResponse& response) override {
    response.headers.set("Access-Control-Allow-Origin", "*");
    response.headers.set("Access-Control-Allow-Methods", "GET, OPTIONS");
    if (request.method == "OPTIONS") {
      response.status = 204;
      return;
    }
    next_->serve(request, response);
  }

 private:
  std::unique_ptr<HttpHandler> next_;
};

}  // namespace

std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void writeError(ApiResponse& response, int status, std::string_view message) {
  response.headers.remove("Content-Length");
  response.headers.set("Content-Type", "text/plain; charset=utf-8");
  response.headers.set("X-Content-Type-Options", "nosniff");
  response.status = status;
  response.body = std::string(message) + "\n";
}

void writeRedirect(const ApiRequest& request, ApiResponse& response, std::string_view target,
                   int status) {
  const std::string location = escapeNonASCII(target);
  response.headers.set("Location", location);
  if (request.method == "GET" || request.method == "HEAD") {
    response.headers.set("Content-Type", "text/html; charset=utf-8");
  }
  response.status = status;
  if (request.method == "GET") {
    response.body = "<a href=\"" + htmlEscape(location) + "\">" + statusText(status) + "</a>.\n";
  }
}

void writeJSON(ApiResponse& response, std::string_view encoding) {
  response.headers.set("Content-Type", "application/json");
  // The answers carry the device's state; no cache keeps a copy for whoever reads it next.
  response.headers.set("Cache-Control", "no-store");
  response.status = 200;
  response.body = std::string(encoding) + "\n";
}

std::unique_ptr<HttpHandler> withCORS(std::unique_ptr<HttpHandler> handler) {
  return std::make_unique<CORSHandler>(std::move(handler));
}

}  // namespace norvane
