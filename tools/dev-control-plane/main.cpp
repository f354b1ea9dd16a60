// norvane-dev-control-plane: a small control plane for the demo and the integration tests.
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "control_plane.h"
#include "network.h"
#include "server.h"

namespace {

constexpr const char* kUsage = R"(usage: norvane-dev-control-plane --network FILE [options]

  --network FILE        the network file (nodes, DNS, users, seeded devices); watched for changes
  --listen HOST:PORT    public port for registration, sign-in and the agent stream
                        (default 127.0.0.1:0, port 0 picks a free one)
  --control HOST:PORT   loopback-only control port for tests (default 127.0.0.1:0)
  --user NAME:PASSWORD  accept these credentials (repeatable)
  --users FILE          accept the credentials of FILE, one NAME:PASSWORD a line
  --tls-cert FILE       certificate chain (PEM); with --tls-key the public port serves https/wss
  --tls-key FILE        private key (PEM)
)";

int usageError(const std::string& message) {
  std::cerr << "norvane-dev-control-plane: " << message << "\n" << kUsage;
  return 2;
}

// "HOST:PORT" with an optional pair of brackets around an IPv6 host.
bool parseHostPort(const std::string& text, std::string& host, unsigned short& port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  unsigned long value = std::stoul(digits);
  if (value > 65535) return false;
  port = static_cast<unsigned short>(value);
  return true;
}

bool addUser(const std::string& entry, std::map<std::string, std::string>& users) {
  size_t colon = entry.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  users[entry.substr(0, colon)] = entry.substr(colon + 1);
  return true;
}

bool readUsersFile(const std::string& path, std::map<std::string, std::string>& users,
                   std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = path + " cannot be read";
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (!addUser(line, users)) {
      error = path + ":" + std::to_string(number) + ": expected NAME:PASSWORD";
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  devcp::ServerOptions options;
  std::map<std::string, std::string> users;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    if (name == "-h" || name == "--help") {
      std::cout << kUsage;
      return 0;
    }
    std::optional<std::string> value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    }
    if (!value) return usageError(name + " needs a value");

    if (name == "--listen") {
      if (!parseHostPort(*value, options.listen_host, options.listen_port)) {
        return usageError("--listen expects HOST:PORT");
      }
    } else if (name == "--control") {
      if (!parseHostPort(*value, options.control_host, options.control_port)) {
        return usageError("--control expects HOST:PORT");
      }
    } else if (name == "--network") {
      options.network_path = *value;
    } else if (name == "--user") {
      if (!addUser(*value, users)) return usageError("--user expects NAME:PASSWORD");
    } else if (name == "--users") {
      std::string error;
      if (!readUsersFile(*value, users, error)) return usageError(error);
    } else if (name == "--tls-cert") {
      options.tls_cert = *value;
    } else if (name == "--tls-key") {
      options.tls_key = *value;
    } else {
      return usageError("unknown option " + name);
    }
  }
  if (options.network_path.empty()) return usageError("--network is required");
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    return usageError("--tls-cert and --tls-key go together");
  }

  std::string error;
  std::optional<devcp::Network> network = devcp::loadNetworkFile(options.network_path, error);
  if (!network) {
    std::cerr << "norvane-dev-control-plane: network file " << options.network_path << ": " << error
              << std::endl;
    return 1;
  }
  devcp::ControlPlane control_plane(std::move(*network), std::move(users));
  return devcp::runServer(options, control_plane);
}
