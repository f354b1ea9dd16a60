#include "api/request_bodies.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

TEST(RequestBodies, ConnectBody) {
  Result<ConnectRequest> r = decodeConnectRequest(
      R"({"username":"ann","Password":"p&ss","SERVER_URL":"https://cp/","remember":true} junk)");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->username, "ann");
  EXPECT_EQ(r->password, "p&ss");
  EXPECT_EQ(r->serverURL, "https://cp/");

  Result<ConnectRequest> missing = decodeConnectRequest(R"({"server_url":"http://x"})");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->username, "");
  EXPECT_EQ(missing->password, "");

  for (std::string_view bad :
       {"", "{", R"({"username":1})", R"({"password":null,"server_url":[]})", "[]", "\"ann\""}) {
    EXPECT_FALSE(decodeConnectRequest(bad).has_value()) << bad;
  }
  EXPECT_EQ(decodeConnectRequest("").error().message(), "json: empty input");
  EXPECT_EQ(decodeConnectRequest(R"({"username":1})").error().message(),
            "json: username: expected a string, found an integer");
}

TEST(RequestBodies, ExitNodeBody) {
  struct Case {
    std::string_view body;
    std::optional<int64_t> id;  // nothing: a decoding error
  };
  const Case cases[] = {
      {R"({"exit_node_id":7})", 7},
      {R"({"exit_node_id":0})", 0},
      {R"({"exit_node_id":-3})", -3},
      {R"({"Exit_Node_ID":9})", 9},
      {R"({"exit_node_id":null})", 0},
      {"{}", 0},
      {"null", 0},
      {R"({"exit_node_id":7}{"exit_node_id":8})", 7},
      {R"({"exit_node_id":"2"})", std::nullopt},
      {R"({"exit_node_id":2.5})", std::nullopt},
      {R"({"exit_node_id":2.0})", std::nullopt},
      {R"({"exit_node_id":9223372036854775808})", std::nullopt},
      {R"({"exit_node_id":true})", std::nullopt},
      {"", std::nullopt},
      {"7", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<ExitNodeRequest> r = decodeExitNodeRequest(c.body);
    ASSERT_EQ(r.has_value(), c.id.has_value()) << c.body;
    if (c.id) {
      EXPECT_EQ(r->exitNodeID, *c.id) << c.body;
    }
  }
}

TEST(RequestBodies, AutostartBody) {
  struct Case {
    std::string_view body;
    std::optional<bool> enabled;  // nothing: a decoding error
  };
  const Case cases[] = {
      {R"({"enabled":true})", true},
      {R"({"ENABLED":true})", true},
      {R"({"enabled":false})", false},
      {"{}", false},
      {R"({"enabled":null})", false},
      {R"({"enabled":true} trailing)", true},
      {R"({"enabled":"true"})", std::nullopt},
      {R"({"enabled":1})", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<AutostartRequest> r = decodeAutostartRequest(c.body);
    ASSERT_EQ(r.has_value(), c.enabled.has_value()) << c.body;
    if (c.enabled) {
      EXPECT_EQ(r->enabled, *c.enabled) << c.body;
    }
  }
}

}  // namespace
}  // namespace norvane
