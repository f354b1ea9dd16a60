#pragma once

#include <memory>

#include "api/http_types.h"

namespace norvane {

// Refuses (403) every request whose Host is not 127.0.0.1 or localhost at the port the
// connection came in on, so a page on a rebound DNS name cannot reach the API.
std::unique_ptr<HttpHandler> requireLocalHost(std::unique_ptr<HttpHandler> handler);

// Refuses (403) requests that a browser marks as not coming from the dashboard itself: a
// Sec-Fetch-Site other than "same-origin", or an Origin other than the dashboard's own.
// "none" is refused too: it marks a link opened from mail, chat or a document, a bookmark or
// a typed address, which must not change anything either. Requests without those headers
// (scripts, command-line tools) pass.
std::unique_ptr<HttpHandler> requireSameOrigin(std::unique_ptr<HttpHandler> handler);

// Refuses (403) what a browser marks as other than a page of a site sending the whole window
// here: a Sec-Fetch-Dest other than "document" (an image, a fetch, a frame), a Sec-Fetch-Mode
// other than "navigate", or a Sec-Fetch-Site of "none". Another site is fine; a missing
// header is fine.
std::unique_ptr<HttpHandler> requireTopLevelNavigation(std::unique_ptr<HttpHandler> handler);

}  // namespace norvane
