#include "wireguard/difference.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <tuple>

namespace norvane {
namespace {

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

uint64_t hashOf(const WireGuardKey& key) {
  uint64_t words[4];
  std::memcpy(words, key.data(), sizeof words);
  return mix(words[0] ^ mix(words[1] ^ mix(words[2] ^ mix(words[3]))));
}

uint64_t hashOf(const IpNetwork& network) {
  uint64_t words[2];
  std::memcpy(words, network.address.bytes.data(), sizeof words);
  return mix(words[0] ^ mix(words[1] ^ (uint64_t(network.prefixLength) << 1 |
                                        uint64_t(network.address.isV6))));
}

// An open-addressing map from keys or networks to small numbers: the interface may hold tens
// of thousands of peers, and a table of indices keeps the lookups in few cache lines.
template <typename Key>
class IndexTable {
 public:
  explicit IndexTable(size_t expected) {
    size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, kEmpty);
    keys_.reserve(expected);
    values_.reserve(expected);
  }

  // The position of the key's value (see value()), after storing `value` for it when it had
  // none.
  int32_t findOrAdd(const Key& key, int32_t value) {
    size_t mask = slots_.size() - 1;
    for (size_t slot = hashOf(key) & mask;; slot = (slot + 1) & mask) {
      if (slots_[slot] == kEmpty) {
        slots_[slot] = static_cast<int32_t>(keys_.size());
        keys_.push_back(key);
        values_.push_back(value);
        grow();
        return static_cast<int32_t>(keys_.size() - 1);
      }
      if (keys_[slots_[slot]] == key) return slots_[slot];
    }
  }
  int32_t& value(int32_t position) { return values_[position]; }
  int32_t value(int32_t position) const { return values_[position]; }

 private:
  static constexpr int32_t kEmpty = -1;

  void grow() {
    if (keys_.size() * 2 <= slots_.size()) return;
    std::vector<int32_t> old;
    old.swap(slots_);
    slots_.assign(old.size() * 2, kEmpty);
    size_t mask = slots_.size() - 1;
    for (int32_t index = 0; index < static_cast<int32_t>(keys_.size()); ++index) {
      size_t slot = hashOf(keys_[index]) & mask;
      while (slots_[slot] != kEmpty) slot = (slot + 1) & mask;
      slots_[slot] = index;
    }
  }

  std::vector<int32_t> slots_;
  std::vector<Key> keys_;
  std::vector<int32_t> values_;
};

bool networkBefore(const IpNetwork& a, const IpNetwork& b) {
  return std::tie(a.address.isV6, a.address.bytes, a.prefixLength) <
         std::tie(b.address.isV6, b.address.bytes, b.prefixLength);
}

// Both lists hold each network once.
bool sameNetworks(std::span<const IpNetwork> a, std::span<const IpNetwork> b) {
  if (a.size() != b.size()) return false;
  if (a.size() <= 16) {
    return std::all_of(a.begin(), a.end(), [&](const IpNetwork& network) {
      return std::find(b.begin(), b.end(), network) != b.end();
    });
  }
  std::vector<IpNetwork> sortedA(a.begin(), a.end()), sortedB(b.begin(), b.end());
  std::sort(sortedA.begin(), sortedA.end(), networkBefore);
  std::sort(sortedB.begin(), sortedB.end(), networkBefore);
  return sortedA == sortedB;
}

// A peer as the request leaves it; its allowed IPs are a range of EndState::networks.
struct EndPeer {
  WireGuardKey publicKey{};
  WireGuardKey presharedKey{};
  std::optional<UdpEndpoint> endpoint;
  int64_t persistentKeepaliveInterval = 0;
  bool remains = false;      // listed by the request, or kept from the interface
  int32_t current = -1;      // its index among the interface's peers, if it has it
  int32_t lastReplace = -1;  // the order of the last entry that replaced its allowed IPs
  size_t firstNetwork = 0, networkCount = 0;
};

// A claim on an allowed IP: the interface's own come first (order 0) when the request keeps
// them, then each entry's (order 1, 2, ...). A network ends with the peer of its last claim,
// unless an entry after that claim replaces the peer's allowed IPs.
struct Claim {
  int32_t peer;
  int32_t order;
  const IpNetwork* network;
};

// What the interface would hold after the request, worked out as the interface applies it:
// each entry in order, on the interface's peers when the request keeps them, else on none.
// The peers are those of the request in the order they first appear, then the interface's
// others.
class EndState {
 public:
  EndState(const WireGuardDeviceState& current, const WireGuardInterfaceConfig& wanted)
      : peerOfKey_(current.peers.size() + wanted.peers.size()) {
    const bool keep = !wanted.replacePeers;
    peers_.reserve(current.peers.size() + wanted.peers.size());
    std::vector<int32_t> peerOfEntry;
    peerOfEntry.reserve(wanted.peers.size());
    for (const WireGuardPeerConfig& entry : wanted.peers) {
      peerOfEntry.push_back(indexOf(entry.publicKey));
      peers_[peerOfEntry.back()].remains = true;
    }
    std::vector<Claim> claims;
    claims.reserve(wanted.peers.size() * 2);
    peerOfCurrent_.reserve(current.peers.size());
    for (size_t i = 0; i < current.peers.size(); ++i) {
      const WireGuardPeerState& peer = current.peers[i];
      int32_t index = indexOf(peer.publicKey);
      peerOfCurrent_.push_back(index);
      EndPeer& end = peers_[index];
      end.current = static_cast<int32_t>(i);
      if (!keep) continue;
      end.remains = true;
      end.presharedKey = peer.presharedKey;
      end.endpoint = peer.endpoint;
      end.persistentKeepaliveInterval = peer.persistentKeepaliveInterval;
      for (const IpNetwork& network : peer.allowedIps) claims.push_back({index, 0, &network});
    }
    for (size_t i = 0; i < wanted.peers.size(); ++i) {
      const WireGuardPeerConfig& entry = wanted.peers[i];
      const int32_t index = peerOfEntry[i], order = static_cast<int32_t>(i) + 1;
      EndPeer& end = peers_[index];
      if (entry.endpoint) end.endpoint = entry.endpoint;
      end.persistentKeepaliveInterval = entry.persistentKeepaliveInterval;
      if (entry.replaceAllowedIps) end.lastReplace = order;
      for (const IpNetwork& network : entry.allowedIps) claims.push_back({index, order, &network});
    }
    assignNetworks(claims);
  }

  const std::vector<EndPeer>& peers() const { return peers_; }
  // The end of the interface's peer of that index.
  const EndPeer& ofCurrent(size_t index) const { return peers_[peerOfCurrent_[index]]; }
  std::span<const IpNetwork> networksOf(const EndPeer& peer) const {
    return std::span(networks_).subspan(peer.firstNetwork, peer.networkCount);
  }

 private:
  int32_t indexOf(const WireGuardKey& key) {
    int32_t index =
        peerOfKey_.value(peerOfKey_.findOrAdd(key, static_cast<int32_t>(peers_.size())));
    if (index == static_cast<int32_t>(peers_.size())) peers_.emplace_back().publicKey = key;
    return index;
  }

  void assignNetworks(const std::vector<Claim>& claims) {
    // The last claim of each network, by its position in `claims`.
    const int32_t count = static_cast<int32_t>(claims.size());
    IndexTable<IpNetwork> lastClaim(claims.size());
    std::vector<int32_t> entryOfClaim(claims.size());
    for (int32_t i = 0; i < count; ++i) {
      entryOfClaim[i] = lastClaim.findOrAdd(*claims[i].network, i);
      lastClaim.value(entryOfClaim[i]) = i;
    }
    std::vector<bool> holds(claims.size());
    for (int32_t i = 0; i < count; ++i) {
      const Claim& claim = claims[i];
      holds[i] =
          lastClaim.value(entryOfClaim[i]) == i && claim.order >= peers_[claim.peer].lastReplace;
      if (holds[i]) ++peers_[claim.peer].networkCount;
    }
    size_t next = 0;
    for (EndPeer& peer : peers_) {
      peer.firstNetwork = next;
      next += peer.networkCount;
      peer.networkCount = 0;
    }
    networks_.resize(next);
    for (int32_t i = 0; i < count; ++i) {
      if (!holds[i]) continue;
      EndPeer& peer = peers_[claims[i].peer];
      networks_[peer.firstNetwork + peer.networkCount++] = *claims[i].network;
    }
  }

  IndexTable<WireGuardKey> peerOfKey_;
  std::vector<EndPeer> peers_;
  std::vector<int32_t> peerOfCurrent_;
  std::vector<IpNetwork> networks_;
};

bool asWanted(const WireGuardPeerState& current, const EndPeer& wanted,
              std::span<const IpNetwork> networks) {
  return (!wanted.endpoint || current.endpoint == wanted.endpoint) &&
         current.persistentKeepaliveInterval == wanted.persistentKeepaliveInterval &&
         current.presharedKey == wanted.presharedKey && sameNetworks(current.allowedIps, networks);
}

}  // namespace

WireGuardSetRequest planDifference(const WireGuardDeviceState& current,
                                   const WireGuardInterfaceConfig& wanted) {
  const EndState end(current, wanted);
  WireGuardSetRequest request;
  request.privateKey = wanted.privateKey;
  for (size_t i = 0; i < current.peers.size(); ++i) {
    if (end.ofCurrent(i).remains) continue;
    WireGuardPeerChange removal;
    removal.publicKey = current.peers[i].publicKey;
    removal.remove = true;
    request.peers.push_back(std::move(removal));
  }

  static constexpr WireGuardKey kNoKey{};
  for (const EndPeer& peer : end.peers()) {
    if (!peer.remains) continue;
    std::span<const IpNetwork> networks = end.networksOf(peer);
    const WireGuardPeerState* existing = peer.current >= 0 ? &current.peers[peer.current] : nullptr;
    if (existing && asWanted(*existing, peer, networks)) continue;
    WireGuardPeerChange write;
    write.publicKey = peer.publicKey;
    // A new peer starts without a preshared key; an existing one keeps its own unless told.
    if (peer.presharedKey != (existing ? existing->presharedKey : kNoKey)) {
      write.presharedKey = peer.presharedKey;
    }
    write.endpoint = peer.endpoint;
    write.persistentKeepaliveInterval = peer.persistentKeepaliveInterval;
    write.replaceAllowedIps = true;
    write.allowedIps.assign(networks.begin(), networks.end());
    request.peers.push_back(std::move(write));
  }
  return request;
}

}  // namespace norvane
