#pragma once

#include <string>
#include <string_view>

namespace norvane {

// A file is replaced by writing its new content to a hidden sibling, ".<name>.tmp-" and six
// random letters or digits, and renaming that over it. A process killed in between leaves the
// sibling behind, possibly holding a whole secret; the fixed form lets start-up find it.

// The sibling of the file at `path` with the six characters `random`. `separators` are the
// characters that end a folder name in the platform's paths.
std::string temporarySiblingPath(std::string_view path, std::string_view separators,
                                 std::string_view random);

// Six random letters or digits.
std::string randomTemporarySuffix();

// Whether a name found in a folder has the form of such a sibling.
bool isTemporaryFileName(std::string_view name);

// Deletes every such sibling in the folder and nothing else. What cannot be listed or deleted
// stays, to be tried again at the next start.
void removeTemporaryFiles(const std::string& folder);

}  // namespace norvane
