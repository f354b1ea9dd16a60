#include "platform/files/temporary_files.h"

#include <random>

#include "platform/files/files.h"

namespace norvane {
namespace {

constexpr std::string_view kMarker = ".tmp-";
constexpr std::size_t kRandomLength = 6;
// The characters that mkstemp fills its template with.
constexpr std::string_view kRandomAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

std::string temporarySiblingPath(std::string_view path, std::string_view separators,
                                 std::string_view random) {
  const std::size_t last = path.find_last_of(separators);
  const std::size_t nameStart = last == std::string_view::npos ? 0 : last + 1;
  std::string sibling(path.substr(0, nameStart));
  sibling += '.';
  sibling += path.substr(nameStart);
  sibling += kMarker;
  sibling += random;
  return sibling;
}

std::string randomTemporarySuffix() {
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, kRandomAlphabet.size() - 1);
  std::string suffix;
  for (std::size_t i = 0; i < kRandomLength; ++i) suffix += kRandomAlphabet[pick(random)];
  return suffix;
}

bool isTemporaryFileName(std::string_view name) {
  const std::size_t tail = kMarker.size() + kRandomLength;
  // A dot, a name of at least one character, the marker and the random part.
  if (name.size() < 2 + tail || name.front() != '.') return false;
  const std::string_view ending = name.substr(name.size() - tail);
  return ending.substr(0, kMarker.size()) == kMarker &&
         ending.substr(kMarker.size()).find_first_not_of(kRandomAlphabet) == std::string_view::npos;
}

void removeTemporaryFiles(const std::string& folder) {
  Result<std::vector<std::string>> names = listFolder(folder);
  if (!names) return;
  for (const std::string& name : *names) {
    if (isTemporaryFileName(name)) (void)removeFile(joinPath(folder, name));
  }
}

}  // namespace norvane
