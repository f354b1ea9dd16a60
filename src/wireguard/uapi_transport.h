#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "wireguard/deadline.h"

namespace norvane {

// An open connection to the configuration socket or pipe of one user-space interface. Each call
// waits at most until the deadline and fails with deadline.exceeded() when it runs out.
class UapiConnection {
 public:
  virtual ~UapiConnection() = default;
  virtual Result<void> writeAll(std::string_view data, const Deadline& deadline) = 0;
  // What has arrived, at least one byte; 0 when the other end has closed the connection.
  virtual Result<size_t> readSome(std::span<char> buffer, const Deadline& deadline) = 0;
};

// Finds the configuration socket or pipe of a user-space interface and connects to it.
class UapiTransport {
 public:
  virtual ~UapiTransport() = default;
  // No connection (a null pointer) when nothing serves an interface of that name here.
  virtual Result<std::unique_ptr<UapiConnection>> connect(const std::string& interfaceName,
                                                          const Deadline& deadline) = 0;
};

// Sends one request and reads its reply through the empty line that ends it. A reply cut short
// by the other end is given back as far as it came; its parser then calls it malformed.
Result<std::string> uapiExchange(UapiConnection& connection, std::string_view request,
                                 const Deadline& deadline);

}  // namespace norvane
