#pragma once

#include <string>

#include "control_plane.h"

namespace devcp {

struct ServerOptions {
  std::string listen_host = "127.0.0.1";
  unsigned short listen_port = 0;
  std::string control_host = "127.0.0.1";
  unsigned short control_port = 0;
  std::string network_path;  // polled for changes
  std::string tls_cert;      // both set: the public port speaks https and wss
  std::string tls_key;
};

// Serves the public port (registration, sign-in page, agent stream) and the loopback control port
// until SIGINT or SIGTERM. Prints the two URLs on standard output once both ports listen.
// Returns the process exit status.
int runServer(const ServerOptions& options, ControlPlane& control_plane);

}  // namespace devcp
