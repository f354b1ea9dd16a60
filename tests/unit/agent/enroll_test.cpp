#include "agent/enroll.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "agent/registration_message.h"
#include "support/fake_machine.h"

namespace norvane {
namespace {

using testing::FakeMachine;

constexpr const char* kPassword = "hunter2&s3cret";
constexpr const char* kOldToken = "old-token";
constexpr const char* kNewToken = "tok-new-5e1f";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder for the state, holding an earlier token, over a machine of fakes.
class Enroll : public ::testing::Test {
 protected:
  Enroll()
      : dir_(std::filesystem::temp_directory_path() /
             ("norvane-enroll-" + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(dir_);
  }
  ~Enroll() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<AgentState> newState(const std::string& serverURL) {
    auto state = newAgentState(serverURL, (dir_ / "state").string(), machine_.services());
    EXPECT_TRUE(state.has_value());
    (*state)->saveToken(kOldToken);
    return std::move(*state);
  }

  std::string storedTokenFile() const { return readFile(dir_ / "state" / "device.token"); }
  bool autostartTurnedOn() const { return machine_.tools.registryValue().has_value(); }

  FakeMachine machine_;

 private:
  std::filesystem::path dir_;
};

const std::map<std::string, std::string> kCredentials = {{"username", "ann"},
                                                         {"password", kPassword}};

TEST_F(Enroll, RepliesOfTheControlPlane) {
  struct Case {
    std::string name;
    HttpResponse reply;
    std::optional<std::string> error;  // nothing: success with kNewToken
  };
  const std::string valid = std::string(R"({"device_token":")") + kNewToken + R"("})";
  const Case cases[] = {
      {"200 with a token", HttpResponse{200, valid}, std::nullopt},
      {"200 with the key in another case",
       HttpResponse{200, std::string(R"({"Device_Token":")") + kNewToken + R"("})"}, std::nullopt},
      {"200 with further keys",
       HttpResponse{200, std::string(R"({"device_token":")") + kNewToken +
                             R"(","virtual_ip":"10.8.0.7","node_id":3,"x":[{}]})"},
       std::nullopt},
      {"201 with a valid reply", HttpResponse{201, valid}, "enrollment failed: " + valid},
      {"403 with a padded word", HttpResponse{403, " denied \n"}, "enrollment failed: denied"},
      {"500 with no body", HttpResponse{500, ""}, "enrollment failed: "},
      {"200 without a token", HttpResponse{200, R"({"virtual_ip":"10.8.0.7"})"},
       "invalid enrollment response"},
      {"200 with an empty token", HttpResponse{200, R"({"device_token":""})"},
       "invalid enrollment response"},
      {"200 with a null token", HttpResponse{200, R"({"device_token":null})"},
       "invalid enrollment response"},
      {"200 with a numeric virtual_ip",
       HttpResponse{200, std::string(R"({"device_token":")") + kNewToken + R"(","virtual_ip":5})"},
       "invalid enrollment response"},
      {"200 with two JSON values", HttpResponse{200, valid + valid}, "invalid enrollment response"},
      {"200 with HTML", HttpResponse{200, "<html>welcome</html>"}, "invalid enrollment response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine_.tools.setRegistryValue(std::nullopt);
    machine_.http.answer(c.reply);
    auto state = newState("https://cp.test");

    Result<void> result = enroll(*state, kCredentials);

    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), *c.error);
      EXPECT_EQ(result.error().message().find(kPassword), std::string::npos);
      EXPECT_EQ(state->deviceToken, kOldToken);
      EXPECT_EQ(storedTokenFile(), std::string(kOldToken) + "\n");
      EXPECT_FALSE(autostartTurnedOn());
    } else {
      EXPECT_TRUE(result) << result.error().message();
      EXPECT_EQ(state->deviceToken, kNewToken);
      EXPECT_EQ(storedTokenFile(), std::string(kNewToken) + "\n");
      EXPECT_TRUE(autostartTurnedOn());
    }
  }
  EXPECT_EQ(machine_.http.requests().size(), std::size(cases));
}

TEST_F(Enroll, SendsTheRegistrationRequestAndTurnsStartAtLoginOn) {
  machine_.http.answer(HttpResponse{200, R"({"device_token":"t"})"});
  auto state = newState("https://cp.test/base");

  ASSERT_TRUE(enroll(*state, kCredentials));

  const auto requests = machine_.http.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].url, "https://cp.test/base/api/v1/nodes/register");
  EXPECT_EQ(requests[0].headers, (HttpHeaders{{"Content-Type", "application/json"}}));
  const std::string key = keyToBase64(state->pubKey);
  EXPECT_EQ(requests[0].body, encodeRegistrationRequest({{"name", "test-host"},
                                                         {"os", "windows"},
                                                         {"password", kPassword},
                                                         {"public_key", key},
                                                         {"username", "ann"}}));
  EXPECT_NE(requests[0].body.find(R"("password":"hunter2\u0026s3cret")"), std::string::npos);
  EXPECT_EQ(machine_.tools.registryValue(),
            "\"C:\\Program Files\\Norvane VPN\\norvane-vpn.exe\" --no-browser");
}

TEST_F(Enroll, AHostWithoutANameIsAnEmployeeLaptop) {
  for (std::optional<std::string> name :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    machine_.host.setHostName(name);
    machine_.http.answer(HttpResponse{200, R"({"device_token":"t"})"});
    auto state = newState("https://cp.test");
    ASSERT_TRUE(enroll(*state, kCredentials));
    EXPECT_NE(machine_.http.requests().back().body.find(R"("name":"employee-laptop")"),
              std::string::npos);
  }
}

TEST_F(Enroll, SingleSignOnCodeIsSentAsDeviceAuthCode) {
  machine_.http.answer(HttpResponse{200, R"({"device_token":"t"})"});
  auto state = newState("https://cp.test");

  ASSERT_TRUE(enroll(*state, {{"device_auth_code", "c0de"}}));

  const auto requests = machine_.http.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body.rfind(R"({"device_auth_code":"c0de","name":")", 0), 0u)
      << requests[0].body;
}

TEST_F(Enroll, UnreachableControlPlane) {
  machine_.http.answer(fail("dial tcp 127.0.0.1:9: connect: connection refused"));
  auto state = newState("http://127.0.0.1:9");

  Result<void> result = enroll(*state, kCredentials);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "control plane unreachable: dial tcp 127.0.0.1:9: connect: connection refused");
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_EQ(result.error().cause()->message(), "dial tcp 127.0.0.1:9: connect: connection refused");
  EXPECT_EQ(state->deviceToken, kOldToken);
  EXPECT_EQ(storedTokenFile(), std::string(kOldToken) + "\n");
  EXPECT_FALSE(autostartTurnedOn());
}

}  // namespace
}  // namespace norvane
