#include "wireguard/uapi_transport.h"

#include <cstring>

#include <gtest/gtest.h>

namespace norvane {
namespace {

// Hands out a scripted reply a few bytes at a time, then either ends the connection or fails.
struct ScriptedConnection final : UapiConnection {
  Result<void> writeAll(std::string_view data, const Deadline&) override {
    written += data;
    return {};
  }
  Result<size_t> readSome(std::span<char> buffer, const Deadline&) override {
    if (reply.empty()) {
      if (failAtEnd) return fail("reading from the WireGuard socket: Connection reset by peer");
      return size_t{0};
    }
    size_t n = std::min({buffer.size(), reply.size(), chunk});
    std::memcpy(buffer.data(), reply.data(), n);
    reply.erase(0, n);
    return n;
  }
  std::string written, reply;
  size_t chunk = 3;
  bool failAtEnd = false;
};

const Deadline kSoon(std::chrono::seconds(1));

TEST(UapiExchange, ReadsInPiecesThroughTheEmptyLine) {
  ScriptedConnection connection;
  connection.reply = "public_key=ab\nerrno=0\n\n";
  Result<std::string> reply = uapiExchange(connection, "get=1\n\n", kSoon);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "public_key=ab\nerrno=0\n\n");
  EXPECT_EQ(connection.written, "get=1\n\n");

  // Two exchanges on one connection each take their own reply.
  connection.reply = "errno=0\n\nerrno=1\n\n";
  connection.chunk = 9;
  EXPECT_EQ(*uapiExchange(connection, "set=1\n\n", kSoon), "errno=0\n\n");
  EXPECT_EQ(*uapiExchange(connection, "set=1\n\n", kSoon), "errno=1\n\n");
}

TEST(UapiExchange, AReplyCutShortIsGivenAsFarAsItCameAndAFailureIsPassedOn) {
  ScriptedConnection connection;
  connection.reply = "errno=0\n";
  EXPECT_EQ(*uapiExchange(connection, "get=1\n\n", kSoon), "errno=0\n");

  connection.reply = "errno=";
  connection.failAtEnd = true;
  Result<std::string> failed = uapiExchange(connection, "get=1\n\n", kSoon);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "reading from the WireGuard socket: Connection reset by peer");
}

}  // namespace
}  // namespace norvane
