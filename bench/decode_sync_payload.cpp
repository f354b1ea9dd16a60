// Decoding a large sync message through decodeSyncPayload against parsing the same bytes into
// a Boost.JSON value alone: the cost of the order-preserving document and the typed records.
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/sync_payload.h"
#include "json/writer.h"

namespace {

using norvane::json::Writer;

std::string base64Key(int seed) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string key;
  unsigned x = 2166136261u ^ unsigned(seed);
  for (int i = 0; i < 43; ++i) {
    x = x * 16777619u + 12345u;
    key += alphabet[(x >> 11) % 64];
  }
  return key + "=";
}

std::string ip(int n, int host) {
  return "10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
         std::to_string(host);
}

// A message as the control plane sends it to one device of a network with `peers` nodes.
std::string syncMessage(int peers) {
  Writer w;
  w.beginObject();
  w.key("node_id");
  w.integer(1);
  w.key("node_name");
  w.string("employee-laptop");
  w.key("virtual_ip");
  w.string("10.8.0.2");
  w.key("subnet_cidr");
  w.string("10.8.0.0/16");
  w.key("dns_servers");
  w.stringList(std::vector<std::string>{"10.8.0.1"});
  w.key("dns_search_domains");
  w.stringList(std::vector<std::string>{"corp.norvane.internal", "svc.norvane.internal"});
  w.key("peers");
  w.beginArray();
  for (int i = 0; i < peers; ++i) {
    w.beginObject();
    w.key("node_id");
    w.integer(1000 + i);
    w.key("name");
    w.string("node-" + std::to_string(i) + ".eu-west.norvane");
    w.key("public_key");
    w.string(base64Key(i));
    w.key("endpoint");
    w.string("198.51." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ":51820");
    w.key("allowed_ips");
    w.stringList(std::vector<std::string>{ip(i, i % 250 + 1) + "/32", ip(i, 0) + "/24"});
    w.key("persistent_keepalive");
    w.integer(25);
    w.key("is_gateway");
    w.boolean(i % 100 == 0);
    w.endObject();
  }
  w.endArray();
  w.key("exit_nodes");
  w.beginArray();
  for (int i = 0; i < peers; i += 1000) {
    w.beginObject();
    w.key("node_id");
    w.integer(1000 + i);
    w.key("name");
    w.string("Exit " + std::to_string(i));
    w.key("public_key");
    w.string(base64Key(i));
    w.key("virtual_ip");
    w.string(ip(i, 1));
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.take();
}

template <typename F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const std::string message = syncMessage(10000);
  std::size_t sink = 0;
  auto decode = [&] {
    auto payload = norvane::decodeSyncPayload(message);
    sink += payload && payload->Peers ? payload->Peers->size() : 0;
  };
  auto parseOnly = [&] {
    boost::json::value v = boost::json::parse(message);
    sink += v.as_object().at("peers").as_array().size();
  };
  if (!norvane::decodeSyncPayload(message)) {
    std::fprintf(stderr, "the generated message does not decode\n");
    return 1;
  }

  decode();
  parseOnly();
  constexpr int kRounds = 21;
  std::vector<double> ours, boostOnly;
  for (int i = 0; i < kRounds; ++i) {
    ours.push_back(seconds(decode));
    boostOnly.push_back(seconds(parseOnly));
  }
  const double a = median(ours), b = median(boostOnly);
  std::printf("message: %zu bytes, 10000 peers (checksum %zu)\n", message.size(), sink);
  std::printf("decodeSyncPayload: %.2f ms, boost::json::parse: %.2f ms (medians of %d)\n", a * 1e3,
              b * 1e3, kRounds);
  std::printf("decodeSyncPayload / boost::json::parse = %.2f\n", a / b);
  return 0;
}
