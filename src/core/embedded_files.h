#pragma once

#include <string_view>
#include <vector>

namespace norvane {

// A file compiled into the executable, named by its path relative to the source tree's root
// (for example "static/index.html").
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

const std::vector<EmbeddedFile>& embeddedFiles();

}  // namespace norvane
