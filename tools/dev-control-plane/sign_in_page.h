#pragma once

#include <string_view>

#include "control_plane.h"

namespace devcp {

// GET /sso/login with its query: a page whose "Sign in" button posts the callback to
// /sso/authorize. The callback must be an absolute http or https URL.
HttpReply signInPage(std::string_view query);

// POST /sso/authorize with its form body: a 303 to the callback with a fresh single-use code
// added to its query.
HttpReply authorizeSignIn(ControlPlane& control_plane, std::string_view form);

}  // namespace devcp
