#include "api/request_target.h"

#include <vector>

#include <boost/url/decode_view.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "core/text.h"

namespace norvane {
namespace {

// Percent-decodes; in a query "+" also stands for a blank.
std::optional<std::string> unescape(std::string_view text, bool query) {
  auto checked = boost::urls::make_pct_string_view(text);
  if (!checked) return std::nullopt;
  boost::urls::encoding_opts options;
  options.space_as_plus = query;
  const boost::urls::decode_view decoded(*checked, options);
  return std::string(decoded.begin(), decoded.end());
}

}  // namespace

std::optional<RequestTarget> parseRequestTarget(std::string_view target) {
  if (startsWithIgnoringCase(target, "http://") || startsWithIgnoringCase(target, "https://")) {
    std::size_t authority = target.find("//") + 2;
    std::size_t end = target.find_first_of("/?", authority);
    target = end == std::string_view::npos ? std::string_view("/") : target.substr(end);
    if (target.front() == '?') return RequestTarget{"/", std::string(target.substr(1))};
  }
  if (target.empty() || target.front() != '/') return std::nullopt;
  std::string_view rawPath = target, rawQuery;
  if (std::size_t q = target.find('?'); q != std::string_view::npos) {
    rawPath = target.substr(0, q);
    rawQuery = target.substr(q + 1);
  }
  std::optional<std::string> path = unescape(rawPath, false);
  if (!path) return std::nullopt;
  return RequestTarget{std::move(*path), std::string(rawQuery)};
}

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> segments;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(i, end - i);
    if (segment.empty() || segment == ".") {
      // dropped
    } else if (segment == "..") {
      if (!segments.empty() && segments.back() != "..") {
        segments.pop_back();
      } else if (!rooted) {
        segments.push_back(segment);
      }
    } else {
      segments.push_back(segment);
    }
    i = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < segments.size(); ++k) {
    if (k) out += '/';
    out += segments[k];
  }
  return out.empty() ? "." : out;
}

std::string cleanRequestPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted = path.front() == '/' ? std::string(path) : "/" + std::string(path);
  std::string clean = cleanPath(rooted);
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

std::string escapePath(std::string_view path) {
  static constexpr boost::urls::grammar::lut_chars kept =
      boost::urls::unreserved_chars + boost::urls::grammar::lut_chars("$&+,/:;=@");
  return boost::urls::encode(path, kept);
}

std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view name) {
  while (!rawQuery.empty()) {
    std::size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    // A ";" makes a pair invalid rather than splitting it.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    std::optional<std::string> key = unescape(pair.substr(0, eq), true);
    std::optional<std::string> value =
        unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!key || !value) continue;
    if (*key == name) return value;
  }
  return std::nullopt;
}

}  // namespace norvane
