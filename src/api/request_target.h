#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvane {

// The parts of a request target that routing needs.
struct RequestTarget {
  std::string path;      // percent-decoded
  std::string rawQuery;  // as sent, without the "?"
};

// Splits an origin-form ("/a/b?q") or absolute-form ("http://host/a?q") target. Nothing when the
// target has another form or the path holds a malformed percent escape.
std::optional<RequestTarget> parseRequestTarget(std::string_view target);

// The clean form of a request path: one leading "/", no doubled "/", no "." or ".." segments,
// and a trailing "/" kept when the path had one.
std::string cleanRequestPath(std::string_view path);

// Lexical clean-up of a slash-separated path; a trailing "/" is removed except for the root.
std::string cleanPath(std::string_view path);

// The path with every byte escaped that may not stand in a URL path ("?", blanks, non-ASCII...).
std::string escapePath(std::string_view path);

// The first value of the parameter in a raw query string ("+" as a blank, percent escapes
// decoded; pairs that do not decode are skipped), or nothing when it is absent.
std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view name);

}  // namespace norvane
