#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/http_types.h"

namespace norvane {

// The error reply: plain text with the message and a newline, never sniffed as anything else.
void writeError(ApiResponse& response, int status, std::string_view message);

// A redirect to the target; a GET also gets a one-line HTML body that links to it.
void writeRedirect(const ApiRequest& request, ApiResponse& response, std::string_view target,
                   int status);

// A JSON answer, status 200, never stored by a cache: the encoding followed by one newline.
void writeJSON(ApiResponse& response, std::string_view encoding);

// Lets any web origin read the wrapped handler's answers; an OPTIONS request is answered 204
// here and never reaches it.
std::unique_ptr<HttpHandler> withCORS(std::unique_ptr<HttpHandler> handler);

// The text with "&", "<", ">", '"' and "'" written as HTML character references.
std::string htmlEscape(std::string_view text);

}  // namespace norvane
