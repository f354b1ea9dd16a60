#include "core/embedded_files.h"

#include <string>

namespace norvane {

Result<std::vector<EmbeddedFile>> embeddedSubFolder(const std::vector<EmbeddedFile>& files,
                                                    std::string_view folder) {
  const std::string name(folder);
  if (folder.empty() || folder.front() == '/' || folder.back() == '/' ||
      name.find("..") != std::string::npos) {
    return fail("sub " + name + ": invalid name");
  }
  const std::string prefix = name + "/";
  std::vector<EmbeddedFile> below;
  for (const EmbeddedFile& f : files) {
    if (f.path.substr(0, prefix.size()) == prefix) {
      below.push_back({f.path.substr(prefix.size()), f.data});
    }
  }
  if (below.empty()) return fail("sub " + name + ": no embedded files");
  return below;
}

}  // namespace norvane
