#include "net/windows_tcp_table.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace norvane {
namespace {

// Where the fields of MIB_TCPROW_OWNER_PID and MIB_TCP6ROW_OWNER_PID lie.
struct RowLayout {
  size_t size;
  size_t localAddress, localPort, remoteAddress, remotePort, state, owningPid;
  size_t addressSize;
};
constexpr RowLayout ipv4Row{24, 4, 8, 12, 16, 0, 20, 4};
constexpr RowLayout ipv6Row{56, 0, 20, 24, 44, 48, 52, 16};

constexpr size_t rowCountSize = 4;
constexpr uint32_t listenState = 2;  // MIB_TCP_STATE_LISTEN

// Every DWORD of the table is little-endian, as on every processor Windows runs on.
uint32_t dword(const uint8_t* field) {
  return uint32_t{field[0]} | uint32_t{field[1]} << 8 | uint32_t{field[2]} << 16 |
         uint32_t{field[3]} << 24;
}

// A port is a DWORD whose low 16 bits hold it in network order, so its first two bytes are the
// port's high and low byte; the upper half is undefined.
uint16_t port(const uint8_t* field) { return static_cast<uint16_t>(field[0] << 8 | field[1]); }

// Addresses are stored in network order, byte for byte.
IpAddress address(const uint8_t* field, const RowLayout& layout) {
  IpAddress result{.isV6 = layout.addressSize == 16};
  std::copy_n(field, layout.addressSize, result.bytes.begin());
  return result;
}

TcpSocketRow row(const uint8_t* bytes, const RowLayout& layout) {
  TcpSocketRow result;
  result.local = {address(bytes + layout.localAddress, layout), port(bytes + layout.localPort)};
  result.remote = {address(bytes + layout.remoteAddress, layout), port(bytes + layout.remotePort)};
  result.listening = dword(bytes + layout.state) == listenState;
  if (const uint32_t pid = dword(bytes + layout.owningPid); pid != 0) result.owner = pid;
  return result;
}

}  // namespace

Result<std::vector<TcpSocketRow>> parseWindowsTcpTable(std::span<const uint8_t> table,
                                                       TcpTableFamily family) {
  const RowLayout& layout = family == TcpTableFamily::ipv4 ? ipv4Row : ipv6Row;
  if (table.size() < rowCountSize) return fail("TCP table: no row count");
  const uint32_t count = dword(table.data());
  if (count > (table.size() - rowCountSize) / layout.size) {
    return fail("TCP table: " + std::to_string(count) + " rows do not fit in " +
                std::to_string(table.size()) + " bytes");
  }
  std::vector<TcpSocketRow> rows;
  rows.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    rows.push_back(row(table.data() + rowCountSize + i * layout.size, layout));
  }
  return rows;
}

}  // namespace norvane
