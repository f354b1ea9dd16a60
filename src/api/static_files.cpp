#include "api/static_files.h"

#include <charconv>
#include <string>

#include "api/replies.h"
#include "api/request_target.h"

namespace norvane {
namespace {

std::string_view contentTypeFor(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
  };
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    for (const auto& [ext, type] : types) {
      if (name.substr(dot) == ext) return type;
    }
  }
  return "application/octet-stream";
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A non-negative decimal number and nothing else.
std::optional<std::size_t> parseCount(std::string_view s) {
  std::size_t value = 0;
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) return SIZE_MAX;
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

void localRedirect(const ApiRequest& request, ApiResponse& response, std::string location) {
  if (!request.rawQuery.empty()) location += "?" + request.rawQuery;
  response.headers.set("Location", location);
  response.status = 301;
}

}  // namespace

RangeChoice chooseRange(std::string_view header, std::size_t size) {
  if (header.empty()) return {};
  constexpr std::string_view prefix = "bytes=";
  if (header.substr(0, prefix.size()) != prefix) return {RangeOutcome::Invalid, {}};
  header.remove_prefix(prefix.size());
  std::vector<ByteRange> ranges;
  bool noOverlap = false;
  while (true) {
    std::size_t comma = header.find(',');
    std::string_view item = trim(header.substr(0, comma));
    if (!item.empty()) {
      std::size_t dash = item.find('-');
      if (dash == std::string_view::npos) return {RangeOutcome::Invalid, {}};
      std::string_view first = trim(item.substr(0, dash)), last = trim(item.substr(dash + 1));
      if (first.empty()) {
        // A suffix: the last so many bytes.
        std::optional<std::size_t> n = parseCount(last);
        if (!n) return {RangeOutcome::Invalid, {}};
        if (*n == 0) {
          noOverlap = true;
        } else {
          std::size_t take = std::min(*n, size);
          ranges.push_back({size - take, take});
        }
      } else {
        std::optional<std::size_t> start = parseCount(first);
        if (!start) return {RangeOutcome::Invalid, {}};
        if (*start >= size) {
          noOverlap = true;
        } else if (last.empty()) {
          ranges.push_back({*start, size - *start});
        } else {
          std::optional<std::size_t> end = parseCount(last);
          if (!end || *end < *start) return {RangeOutcome::Invalid, {}};
          ranges.push_back({*start, std::min(*end, size - 1) - *start + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (ranges.empty()) return {noOverlap ? RangeOutcome::NoOverlap : RangeOutcome::Whole, {}};
  if (ranges.size() > 1) return {};
  return {RangeOutcome::Partial, ranges.front()};
}

const EmbeddedFile* StaticFiles::find(std::string_view name) const {
  for (const EmbeddedFile& f : files_) {
    if (f.path == name) return &f;
  }
  return nullptr;
}

void StaticFiles::serve(const ApiRequest& request, ApiResponse& response) {
  std::string path =
      request.path.empty() || request.path.front() != '/' ? "/" + request.path : request.path;
  constexpr std::string_view index = "/index.html";
  if (path.size() >= index.size() &&
      path.compare(path.size() - index.size(), index.size(), index) == 0) {
    return localRedirect(request, response, "./");
  }
  const std::string name = cleanPath(path);
  const EmbeddedFile* file = name == "/" ? find("index.html") : find(name.substr(1));
  if (!file) return writeError(response, 404, "404 page not found");
  if (name != "/" && path.back() == '/') {
    return localRedirect(request, response, "../" + name.substr(name.rfind('/') + 1));
  }

  response.headers.set("X-Frame-Options", "DENY");
  response.headers.set("Content-Security-Policy", "frame-ancestors 'none'");
  // A page of another site that opened the dashboard gets no handle on its window.
  response.headers.set("Cross-Origin-Opener-Policy", "same-origin");
  const std::string_view data = file->data;
  // A validator we never sent cannot match, so a conditional range asks for the whole file.
  const bool conditional = request.headers.find("If-Range") != nullptr &&
                           (request.method == "GET" || request.method == "HEAD");
  RangeChoice choice =
      conditional ? RangeChoice{} : chooseRange(request.headers.get("Range"), data.size());
  switch (choice.outcome) {
    case RangeOutcome::Invalid:
      return writeError(response, 416, "invalid range");
    case RangeOutcome::NoOverlap:
      response.headers.set("Content-Range", "bytes */" + std::to_string(data.size()));
      return writeError(response, 416, "invalid range: failed to overlap");
    case RangeOutcome::Partial:
      response.status = 206;
      response.headers.set("Content-Range",
                           "bytes " + std::to_string(choice.range.start) + "-" +
                               std::to_string(choice.range.start + choice.range.length - 1) + "/" +
                               std::to_string(data.size()));
      response.body = std::string(data.substr(choice.range.start, choice.range.length));
      break;
    case RangeOutcome::Whole:
      response.status = 200;
      response.body = std::string(data);
      break;
  }
  response.headers.set("Content-Type", std::string(contentTypeFor(name == "/" ? index : name)));
  response.headers.set("Accept-Ranges", "bytes");
}

}  // namespace norvane
