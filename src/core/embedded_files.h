#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"

namespace norvane {

// A file compiled into the executable, named by its path relative to the source tree's root
// (for example "static/index.html").
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

// The files below the folder, named by their paths relative to it. Fails when the name is not a
// plain relative folder name or nothing was embedded there.
Result<std::vector<EmbeddedFile>> embeddedSubFolder(const std::vector<EmbeddedFile>& files,
                                                    std::string_view folder);

}  // namespace norvane
