#pragma once

#include <vector>

#include "core/embedded_files.h"

namespace norvane {

// The dashboard's files, compiled into the executable by the build ("static/index.html" ...).
const std::vector<EmbeddedFile>& embeddedFiles();

}  // namespace norvane
