#pragma once

#include <cstdint>
#include <optional>

#include "net/tcp_endpoint.h"

namespace norvane {

// One TCP socket as the system's socket table lists it.
struct TcpSocketRow {
  TcpEndpoint local;
  TcpEndpoint remote;
  bool listening = false;
  // Who owns the socket in the table's own terms (a user id on Linux, a process id on Windows);
  // empty when the table names nobody.
  std::optional<uint32_t> owner;
};

}  // namespace norvane
