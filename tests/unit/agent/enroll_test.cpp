#include "agent/enroll.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "agent/registration_message.h"
#include "platform/host/host.h"
#include "scripted_http_server.h"

namespace norvane {
namespace {

using testing::ScriptedHttpServer;
using testing::ScriptedReply;

constexpr const char* kPassword = "hunter2&s3cret";
constexpr const char* kOldToken = "old-token";
constexpr const char* kNewToken = "tok-new-5e1f";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder for the state, holding an earlier token, and on POSIX a recording fake "reg"
// on PATH, so that a test sees whether start at login was turned on.
class Sandbox {
 public:
  Sandbox()
      : dir_(std::filesystem::temp_directory_path() /
             ("norvane-enroll-" + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(dir_);
#ifndef _WIN32
    const char* path = std::getenv("PATH");
    setenv("PATH", (std::string(NORVANE_FAKES_DIR) + ":" + (path ? path : "")).c_str(), 1);
    setenv("NORVANE_FAKE_LOG", (dir_ / "calls.log").string().c_str(), 1);
    setenv("NORVANE_FAKE_REGISTRY", (dir_ / "registry.json").string().c_str(), 1);
#endif
  }
  ~Sandbox() { std::filesystem::remove_all(dir_); }

  std::unique_ptr<AgentState> newState(const std::string& serverURL) {
    auto state = newAgentState(serverURL, (dir_ / "state").string());
    EXPECT_TRUE(state.has_value());
    (*state)->saveToken(kOldToken);
    return std::move(*state);
  }

  std::string storedTokenFile() const { return readFile(dir_ / "state" / "device.token"); }

  // Whether "reg add" ran; on Windows the real reg of the Wine prefix runs and is not observed.
  std::optional<bool> autostartTurnedOn() const {
#ifdef _WIN32
    return std::nullopt;
#else
    return readFile(dir_ / "calls.log").find("\"add\"") != std::string::npos;
#endif
  }

 private:
  std::filesystem::path dir_;
};

const std::map<std::string, std::string> kCredentials = {{"username", "ann"},
                                                         {"password", kPassword}};

TEST(Enroll, RepliesOfTheControlPlane) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::optional<std::string> error;  // nothing: success with kNewToken
  };
  const std::string valid = std::string(R"({"device_token":")") + kNewToken + R"("})";
  const Case cases[] = {
      {"200 with a token", {200, valid}, std::nullopt},
      {"200 with the key in another case",
       {200, std::string(R"({"Device_Token":")") + kNewToken + R"("})"},
       std::nullopt},
      {"200 with further keys",
       {200, std::string(R"({"device_token":")") + kNewToken +
                 R"(","virtual_ip":"10.8.0.7","node_id":3,"x":[{}]})"},
       std::nullopt},
      {"201 with a valid reply", {201, valid}, "enrollment failed: " + valid},
      {"403 with a padded word", {403, " denied \n"}, "enrollment failed: denied"},
      {"500 with no body", {500, ""}, "enrollment failed: "},
      {"200 without a token", {200, R"({"virtual_ip":"10.8.0.7"})"}, "invalid enrollment response"},
      {"200 with an empty token", {200, R"({"device_token":""})"}, "invalid enrollment response"},
      {"200 with a null token", {200, R"({"device_token":null})"}, "invalid enrollment response"},
      {"200 with a numeric virtual_ip",
       {200, std::string(R"({"device_token":")") + kNewToken + R"(","virtual_ip":5})"},
       "invalid enrollment response"},
      {"200 with two JSON values", {200, valid + valid}, "invalid enrollment response"},
      {"200 with HTML", {200, "<html>welcome</html>"}, "invalid enrollment response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    ScriptedHttpServer server({c.reply});
    auto state = sandbox.newState(server.url());

    Result<void> result = enroll(*state, kCredentials);

    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), *c.error);
      EXPECT_EQ(result.error().message().find(kPassword), std::string::npos);
      EXPECT_EQ(state->deviceToken, kOldToken);
      EXPECT_EQ(sandbox.storedTokenFile(), std::string(kOldToken) + "\n");
      EXPECT_NE(sandbox.autostartTurnedOn(), true);
    } else {
      EXPECT_TRUE(result) << result.error().message();
      EXPECT_EQ(state->deviceToken, kNewToken);
      EXPECT_EQ(sandbox.storedTokenFile(), std::string(kNewToken) + "\n");
      EXPECT_NE(sandbox.autostartTurnedOn(), false);
    }
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(Enroll, SendsTheRegistrationRequest) {
  Sandbox sandbox;
  ScriptedHttpServer server({{200, std::string(R"({"device_token":"t"})")}});
  auto state = sandbox.newState(server.url() + "/base");

  ASSERT_TRUE(enroll(*state, kCredentials));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/base/api/v1/nodes/register");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  std::string name = hostName().value_or("");
  if (name.empty()) name = "employee-laptop";
  const std::string key = keyToBase64(state->pubKey);
  EXPECT_EQ(requests[0].body, encodeRegistrationRequest({{"name", name},
                                                         {"os", "windows"},
                                                         {"password", kPassword},
                                                         {"public_key", key},
                                                         {"username", "ann"}}));
  EXPECT_NE(requests[0].body.find(R"("password":"hunter2\u0026s3cret")"), std::string::npos);
}

TEST(Enroll, SingleSignOnCodeIsSentAsDeviceAuthCode) {
  Sandbox sandbox;
  ScriptedHttpServer server({{200, std::string(R"({"device_token":"t"})")}});
  auto state = sandbox.newState(server.url());

  ASSERT_TRUE(enroll(*state, {{"device_auth_code", "c0de"}}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body.rfind(R"({"device_auth_code":"c0de","name":")", 0), 0u)
      << requests[0].body;
}

TEST(Enroll, UnreachableControlPlane) {
  Sandbox sandbox;
  auto state =
      sandbox.newState("http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()));

  Result<void> result = enroll(*state, kCredentials);

  ASSERT_FALSE(result);
  const std::string prefix = "control plane unreachable: ";
  EXPECT_EQ(result.error().message().rfind(prefix, 0), 0u) << result.error().message();
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_FALSE(result.error().cause()->message().empty());
  EXPECT_EQ(result.error().message(), prefix + result.error().cause()->message());
  EXPECT_EQ(result.error().message().find(kPassword), std::string::npos);
  EXPECT_EQ(state->deviceToken, kOldToken);
  EXPECT_EQ(sandbox.storedTokenFile(), std::string(kOldToken) + "\n");
  EXPECT_NE(sandbox.autostartTurnedOn(), true);
}

}  // namespace
}  // namespace norvane
