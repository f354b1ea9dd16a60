#pragma once

#include <string>
#include <string_view>

namespace norvane {

// Escapes text as a URL query component: ASCII letters, digits, "-", "_", "." and "~" stay, a
// blank becomes "+", every other byte "%XX" with upper-case hexadecimal digits.
std::string queryEscape(std::string_view text);

// "http://127.0.0.1:<port>/sso-complete": where the control plane sends the browser back after
// single sign-on. Always the literal loopback address, whatever name reached the dashboard.
std::string ssoCallbackURL(int port);

// "<serverURL>/sso/login?callback=<escaped callbackURL>"; serverURL is taken unchanged.
std::string ssoLoginURL(std::string_view serverURL, std::string_view callbackURL);

}  // namespace norvane
