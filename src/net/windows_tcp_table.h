#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "net/tcp_socket_row.h"

namespace norvane {

enum class TcpTableFamily { ipv4, ipv6 };

// The rows of a table that Windows' GetExtendedTcpTable fills for TCP_TABLE_OWNER_PID_ALL:
// MIB_TCPTABLE_OWNER_PID for IPv4, MIB_TCP6TABLE_OWNER_PID for IPv6, as the bytes it wrote.
// Each row's owner is its process id; process id 0 names no process. Fails when the buffer is
// shorter than its row count says.
Result<std::vector<TcpSocketRow>> parseWindowsTcpTable(std::span<const uint8_t> table,
                                                       TcpTableFamily family);

}  // namespace norvane
