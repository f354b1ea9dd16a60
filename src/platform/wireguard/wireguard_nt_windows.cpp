// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <ws2ipdef.h>

#include <cstddef>
#include <cstring>

#include "platform/wireguard/wireguard_backends_windows.h"

namespace norvane {
namespace {

// Our declarations of WireGuard-NT's configuration records, written from the driver's public API
// documentation. Every record is 8-byte aligned so that they can follow one another in a buffer.
constexpr DWORD kInterfaceHasPrivateKey = 1u << 1;
constexpr DWORD kInterfaceReplacePeers = 1u << 3;
constexpr DWORD kPeerHasPublicKey = 1u << 0;
constexpr DWORD kPeerHasPersistentKeepalive = 1u << 2;
constexpr DWORD kPeerHasEndpoint = 1u << 3;
constexpr DWORD kPeerReplaceAllowedIps = 1u << 5;

struct alignas(8) NtInterface {
  DWORD flags;
  WORD listenPort;
  BYTE privateKey[32];
  BYTE publicKey[32];
  DWORD peersCount;
};

struct alignas(8) NtPeer {
  DWORD flags;
  DWORD reserved;
  BYTE publicKey[32];
  BYTE presharedKey[32];
  WORD persistentKeepalive;
  SOCKADDR_INET endpoint;
  DWORD64 txBytes;
  DWORD64 rxBytes;
  DWORD64 lastHandshake;
  DWORD allowedIpsCount;
};

struct alignas(8) NtAllowedIp {
  union {
    IN_ADDR v4;
    IN6_ADDR v6;
  } address;
  ADDRESS_FAMILY addressFamily;
  BYTE cidr;
};

static_assert(sizeof(NtInterface) == 80 && offsetof(NtInterface, peersCount) == 72);
static_assert(sizeof(NtPeer) == 136 && offsetof(NtPeer, endpoint) == 76 &&
              offsetof(NtPeer, allowedIpsCount) == 128);
static_assert(sizeof(NtAllowedIp) == 24 && offsetof(NtAllowedIp, addressFamily) == 16);

using OpenAdapterFn = HANDLE(WINAPI*)(LPCWSTR name);
using CloseAdapterFn = VOID(WINAPI*)(HANDLE adapter);
using SetConfigurationFn = BOOL(WINAPI*)(HANDLE adapter, const void* config, DWORD bytes);

template <typename Fn>
Fn procedure(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Ports travel in network byte order.
USHORT networkOrder(uint16_t port) {
  USHORT value;
  const BYTE bytes[2] = {static_cast<BYTE>(port >> 8), static_cast<BYTE>(port & 0xff)};
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

SOCKADDR_INET socketAddress(const UdpEndpoint& endpoint) {
  SOCKADDR_INET address{};
  if (endpoint.address.isV6) {
    address.Ipv6.sin6_family = AF_INET6;
    address.Ipv6.sin6_port = networkOrder(endpoint.port);
    std::memcpy(&address.Ipv6.sin6_addr, endpoint.address.bytes.data(), 16);
  } else {
    address.Ipv4.sin_family = AF_INET;
    address.Ipv4.sin_port = networkOrder(endpoint.port);
    std::memcpy(&address.Ipv4.sin_addr, endpoint.address.bytes.data(), 4);
  }
  return address;
}

template <typename Record>
void append(std::vector<std::byte>& buffer, const Record& record) {
  const auto* bytes = reinterpret_cast<const std::byte*>(&record);
  buffer.insert(buffer.end(), bytes, bytes + sizeof record);
}

// Releases wireguard.dll when a request is done with it.
class LoadedModule {
 public:
  explicit LoadedModule(HMODULE module) : module_(module) {}
  ~LoadedModule() {
    if (module_) FreeLibrary(module_);
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

bool isNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_NOT_FOUND ||
         code == ERROR_DEV_NOT_EXIST;
}

class WireGuardNtBackend final : public WireGuardBackend {
 public:
  Result<Outcome> configure(const std::string& interfaceName,
                            const WireGuardInterfaceConfig& config) override {
    // Without the driver's library there is no WireGuard-NT adapter to program.
    LoadedModule dll(
        LoadLibraryExW(L"wireguard.dll", nullptr,
                       LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!dll.get()) return Outcome::noSuchInterface;
    auto openAdapter = procedure<OpenAdapterFn>(dll.get(), "WireGuardOpenAdapter");
    auto closeAdapter = procedure<CloseAdapterFn>(dll.get(), "WireGuardCloseAdapter");
    auto setConfiguration = procedure<SetConfigurationFn>(dll.get(), "WireGuardSetConfiguration");
    if (!openAdapter || !closeAdapter || !setConfiguration) {
      return fail("wireguard.dll does not provide the WireGuard-NT functions");
    }

    HANDLE adapter = openAdapter(utf8ToWide(interfaceName).c_str());
    if (!adapter) {
      DWORD code = GetLastError();
      if (isNotFound(code)) return Outcome::noSuchInterface;
      return fail("opening WireGuard adapter " + interfaceName + ": Windows error " +
                  std::to_string(code));
    }
    Result<std::vector<std::byte>> buffer = wireGuardNtConfiguration(config);
    Result<Outcome> result = Outcome::applied;
    if (!buffer) {
      result = fail(buffer.error());
    } else if (!setConfiguration(adapter, buffer->data(), static_cast<DWORD>(buffer->size()))) {
      result = fail("configuring WireGuard adapter " + interfaceName + ": Windows error " +
                    std::to_string(GetLastError()));
    }
    closeAdapter(adapter);
    return result;
  }

  Result<void> close() override { return {}; }
};

}  // namespace

Result<std::vector<std::byte>> wireGuardNtConfiguration(const WireGuardInterfaceConfig& config) {
  std::vector<std::byte> buffer;
  NtInterface header{};
  header.flags = kInterfaceHasPrivateKey | (config.replacePeers ? kInterfaceReplacePeers : 0);
  std::memcpy(header.privateKey, config.privateKey.data(), 32);
  header.peersCount = static_cast<DWORD>(config.peers.size());
  append(buffer, header);

  for (const WireGuardPeerConfig& peer : config.peers) {
    // The driver holds the interval in 16 bits; cutting a larger value down would set another one.
    if (peer.persistentKeepaliveInterval < 0 || peer.persistentKeepaliveInterval > 65535) {
      return fail("persistent keepalive interval out of range: " +
                  std::to_string(peer.persistentKeepaliveInterval));
    }
    NtPeer record{};
    record.flags = kPeerHasPublicKey | kPeerHasPersistentKeepalive |
                   (peer.endpoint ? kPeerHasEndpoint : 0) |
                   (peer.replaceAllowedIps ? kPeerReplaceAllowedIps : 0);
    std::memcpy(record.publicKey, peer.publicKey.data(), 32);
    record.persistentKeepalive = static_cast<WORD>(peer.persistentKeepaliveInterval);
    if (peer.endpoint) record.endpoint = socketAddress(*peer.endpoint);
    record.allowedIpsCount = static_cast<DWORD>(peer.allowedIps.size());
    append(buffer, record);

    for (const IpNetwork& network : peer.allowedIps) {
      NtAllowedIp allowed{};
      allowed.addressFamily = network.address.isV6 ? AF_INET6 : AF_INET;
      std::memcpy(&allowed.address, network.address.bytes.data(), network.address.isV6 ? 16 : 4);
      allowed.cidr = static_cast<BYTE>(network.prefixLength);
      append(buffer, allowed);
    }
  }
  return buffer;
}

std::unique_ptr<WireGuardBackend> makeWireGuardNtBackend() {
  return std::make_unique<WireGuardNtBackend>();
}

}  // namespace norvane
