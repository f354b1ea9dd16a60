#include "wireguard/uapi_paths.h"

namespace norvane {

std::optional<std::string> uapiSocketPath(std::string_view folder, std::string_view interfaceName) {
  if (interfaceName.empty() || interfaceName.find('/') != std::string_view::npos ||
      interfaceName == "." || interfaceName == "..") {
    return std::nullopt;
  }
  return std::string(folder) + "/" + std::string(interfaceName) + ".sock";
}

std::optional<std::string> interfaceNameOfPipe(std::string_view pipeName) {
  if (!pipeName.starts_with(kWireGuardPipePrefix)) return std::nullopt;
  std::string_view name = pipeName.substr(pipeName.find_last_of('\\') + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

}  // namespace norvane
