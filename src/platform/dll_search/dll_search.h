#pragma once

#include "core/error.h"

namespace norvane {

// Windows only: from now on a DLL loaded by name comes from System32 or the executable's own
// folder, never from the current folder or PATH, where anyone may plant one. Called first thing
// at start-up, before anything loads a library.
Result<void> restrictDllSearch();

}  // namespace norvane
