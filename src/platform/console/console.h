#pragma once

namespace norvane {

// Whether standard error leads somewhere that takes writes. A GUI-subsystem program started
// from Explorer or at login has none, so its log lines need another place.
bool standardErrorWritable();

}  // namespace norvane
