#include "agent/agent_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "platform/files/files.h"
#include "support/fake_machine.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void writeFile(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

class AgentStateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("norvane-state-" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
    dir = root / "home" / ".norvane-vpn";
  }
  void TearDown() override { fs::remove_all(root); }

  std::unique_ptr<AgentState> create(const std::string& url = "https://cp.example") {
    Result<std::unique_ptr<AgentState>> s = newAgentState(url, dir.string(), machine.services());
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
    return s ? std::move(*s) : nullptr;
  }

  testing::FakeMachine machine;
  fs::path root, dir;
};

// RFC 7748, section 6.1: Alice's private key, stored unclamped, and her public key.
const char kAlicePrivate[] = "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=";
const char kAlicePublic[] = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";

TEST_F(AgentStateFiles, FirstStartCreatesTheFolderAndAClampedKey) {
  auto state = create();
  ASSERT_TRUE(state);
  const std::string key = readFile(dir / "wg.key");
  ASSERT_EQ(key.size(), 45u);
  EXPECT_EQ(key.back(), '\n');
  std::optional<WireGuardKey> stored = keyFromBase64(key.substr(0, 44));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, state->privKey);
  EXPECT_EQ(state->privKey[0] & 7, 0);
  EXPECT_EQ(state->privKey[31] & 0xC0, 0x40);
  EXPECT_EQ(state->pubKey, x25519PublicKey(state->privKey));
  EXPECT_TRUE(state->deviceToken.empty());
  EXPECT_FALSE(fs::exists(dir / "device.token"));
#ifndef _WIN32
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir / "wg.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  // Only the key is left in the folder: the replacement went through no stray file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(AgentStateFiles, KeyFileFixtures) {
  struct Case {
    std::string name, content;
    bool kept;
  };
  const std::string zeros = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  const Case cases[] = {
      {"blank lines around", std::string("\n\n") + kAlicePrivate + "\n\n", true},
      {"CR LF", std::string(kAlicePrivate) + "\r\n", true},
      {"bare", kAlicePrivate, true},
      {"all zero", zeros + "\n", false},
      {"31 bytes", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==\n", false},
      {"33 bytes", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g\n", false},
      {"not Base64", "this is not a key at all, not even close!!!\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    writeFile(dir / "wg.key", c.content);
    auto state = create();
    ASSERT_TRUE(state);
    if (c.kept) {
      // A stored key is used as it is: neither clamped nor written back.
      EXPECT_EQ(keyToBase64(state->privKey), kAlicePrivate);
      EXPECT_EQ(keyToBase64(state->pubKey), kAlicePublic);
      EXPECT_EQ(readFile(dir / "wg.key"), c.content);
    } else {
      EXPECT_NE(state->privKey, WireGuardKey{});
      EXPECT_EQ(readFile(dir / "wg.key"), keyToBase64(state->privKey) + "\n");
    }
  }
}

TEST_F(AgentStateFiles, TokenFileFixtures) {
  const std::pair<std::string, std::string> cases[] = {
      {"tok-123\r\n", "tok-123"},
      {"  \t\r\n ", ""},
      {"\xC2\xA0tok\xE2\x80\xA8", "tok"},
      {"a b", "a b"},
  };
  for (const auto& [content, token] : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    writeFile(dir / "device.token", content);
    auto state = create();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->deviceToken, token) << content;
  }
}

TEST_F(AgentStateFiles, StartDeletesWhatInterruptedWritesLeftAndKeepsTheRest) {
  fs::create_directories(dir);
  writeFile(dir / "wg.key", std::string(kAlicePrivate) + "\n");
  writeFile(dir / "device.token", "tok-kept\n");
  writeFile(dir / "norvane.log", "a line\n");
  // Complete copies of the secrets, as a kill between write and rename leaves them.
  writeFile(dir / ".wg.key.tmp-Q9z0Kk", "dGhlIG90aGVyIGtleSB0aGF0IHdhcyBiZWluZyB3cml0dGVu\n");
  writeFile(dir / ".device.token.tmp-aB3dE5", "tok-of-a-signed-out-user\n");

  auto state = create();
  ASSERT_TRUE(state);
  EXPECT_EQ(keyToBase64(state->privKey), kAlicePrivate);
  EXPECT_EQ(state->deviceToken, "tok-kept");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"wg.key", "device.token", "norvane.log"}));
}

TEST_F(AgentStateFiles, ServerUrlLosesOneTrailingSlash) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://cp.example/", "https://cp.example"},
      {"https://cp.example//", "https://cp.example/"},
      {"https://cp.example/base", "https://cp.example/base"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(create(in)->serverURL, out) << in;
}

TEST_F(AgentStateFiles, SaveAndClearToken) {
  auto state = create();
  ASSERT_TRUE(state);
  state->saveToken("device-token");
  EXPECT_EQ(state->deviceToken, "device-token");
  EXPECT_EQ(readFile(dir / "device.token"), "device-token\n");
  state->saveToken("second");
  EXPECT_EQ(readFile(dir / "device.token"), "second\n");
#ifndef _WIN32
  EXPECT_EQ(fs::status(dir / "device.token").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_EQ(create()->deviceToken, "second");

  state->clearToken();
  EXPECT_TRUE(state->deviceToken.empty());
  EXPECT_FALSE(fs::exists(dir / "device.token"));
  state->clearToken();
  EXPECT_FALSE(fs::exists(dir / "device.token"));
  EXPECT_TRUE(create()->deviceToken.empty());
}

TEST_F(AgentStateFiles, FolderThatCannotBeCreatedIsAnError) {
  writeFile(root / "home", "a file where the home folder should be");
  Result<std::unique_ptr<AgentState>> s = newAgentState("", dir.string(), machine.services());
  EXPECT_FALSE(s.has_value());
}

}  // namespace
}  // namespace norvane
