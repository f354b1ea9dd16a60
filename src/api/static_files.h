#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "api/http_types.h"
#include "core/embedded_files.h"

namespace norvane {

// Serves files compiled into the executable, the folder itself as the root: "/" is its
// index.html, "/index.html" redirects to "./", every path naming no file is 404. Single byte
// ranges are honoured; no caching validators are sent, as the files never change while the
// program runs. Answers may not be framed by another page.
class StaticFiles : public HttpHandler {
 public:
  explicit StaticFiles(std::vector<EmbeddedFile> files) : files_(std::move(files)) {}
  void serve(const ApiRequest& request, ApiResponse& response) override;

 private:
  const EmbeddedFile* find(std::string_view name) const;
  std::vector<EmbeddedFile> files_;
};

// One byte range of a body of the given size, or why the Range header cannot be served.
struct ByteRange {
  std::size_t start = 0;
  std::size_t length = 0;
};
enum class RangeOutcome { Whole, Partial, Invalid, NoOverlap };
struct RangeChoice {
  RangeOutcome outcome = RangeOutcome::Whole;
  ByteRange range;
};
// Reads a Range header ("bytes=0-99", "bytes=-500", "bytes=9500-"). Several ranges are served
// as the whole body.
RangeChoice chooseRange(std::string_view header, std::size_t size);

}  // namespace norvane
