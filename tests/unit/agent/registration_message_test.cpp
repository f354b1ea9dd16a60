#include "agent/registration_message.h"

#include <gtest/gtest.h>

#include "json/decode.h"

namespace norvane {
namespace {

constexpr std::string_view kKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

std::string body(const std::map<std::string, std::string>& extra) {
  return encodeRegistrationRequest(registrationFields("host-1", kKey, extra));
}

TEST(RegistrationRequest, BodyBytes) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> extra;
    std::string body;
  };
  const std::string key(kKey);
  const Case cases[] = {
      {"base fields only", {}, R"({"name":"host-1","os":"windows","public_key":")" + key + R"("})"},
      {"credentials",
       {{"username", "ann"}, {"password", "p&ss<1>"}},
       R"({"name":"host-1","os":"windows","password":"p\u0026ss\u003c1\u003e","public_key":")" +
           key + R"(","username":"ann"})"},
      {"empty password is sent",
       {{"username", "ann"}, {"password", ""}},
       R"({"name":"host-1","os":"windows","password":"","public_key":")" + key +
           R"(","username":"ann"})"},
      {"single sign-on code",
       {{"device_auth_code", "c0de"}},
       R"({"device_auth_code":"c0de","name":"host-1","os":"windows","public_key":")" + key +
           R"("})"},
      {"extra fields replace base fields",
       {{"name", "other"}, {"os", "linux"}, {"public_key", "pk"}},
       R"({"name":"other","os":"linux","public_key":"pk"})"},
      {"line and paragraph separators, quotes, control bytes",
       {{"password",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9\"\\\n\x01"}},
       R"({"name":"host-1","os":"windows","password":"a\u2028b\u2029\"\\\n\u0001","public_key":")" +
           key + R"("})"},
      {"invalid UTF-8 becomes U+FFFD",
       {{"password", "x\xFF\xC3"}},
       R"({"name":"host-1","os":"windows","password":"x\ufffd\ufffd","public_key":")" + key +
           R"("})"},
  };
  for (const Case& c : cases) EXPECT_EQ(body(c.extra), c.body) << c.name;
}

TEST(RegistrationRequest, EscapedPasswordDecodesToTheSamePassword) {
  struct Credentials {
    std::string password;
  };
  const std::string password = "&<>\"\\ \xE2\x80\xA8 p\xC3\xA4ss &amp;";
  const std::string encoded = body({{"username", "ann"}, {"password", password}});
  EXPECT_EQ(encoded.find('&'), std::string::npos);
  Result<json::Document> doc = json::parse(encoded, json::InputMode::WholeInput);
  ASSERT_TRUE(doc.has_value());
  std::string decoded;
  for (const auto member : doc->root().members())
    if (member.key == "password") decoded = member.value.string();
  EXPECT_EQ(decoded, password);
}

TEST(RegistrationReply, DecodesTheTokenOrRefusesTheReply) {
  struct Case {
    std::string_view body;
    std::optional<std::string_view> token;  // nothing: "invalid enrollment response"
  };
  const Case cases[] = {
      {R"({"device_token":"tok-1"})", "tok-1"},
      {R"({"device_token":"tok-1","virtual_ip":"10.8.0.2"})", "tok-1"},
      {R"({"device_token":"tok-1","virtual_ip":null})", "tok-1"},
      {"\n {\"device_token\":\"tok-1\"} \r\n", "tok-1"},
      {R"({"Device_Token":"tok-2"})", "tok-2"},
      {R"({"DEVICE_TOKEN":"tok-2"})", "tok-2"},
      {R"({"device_token":"tok-1","node_id":4,"extra":{"a":[1,2]}})", "tok-1"},
      {R"({"device_token":"a","Device_Token":"b"})", "b"},
      {R"({"device_token":"tok-1","virtual_ip":5})", std::nullopt},
      {R"({"device_token":"tok-1","virtual_ip":["10.8.0.2"]})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"device_token":""})", std::nullopt},
      {R"({"device_token":null})", std::nullopt},
      {R"({"device_token":"a","device_token":""})", std::nullopt},
      {R"({"device_token":42})", std::nullopt},
      {R"({"device_token":"tok-1"}{"device_token":"tok-2"})", std::nullopt},
      {R"({"device_token":"tok-1"} x)", std::nullopt},
      {"null", std::nullopt},
      {R"(["tok-1"])", std::nullopt},
      {"", std::nullopt},
      {"<html>ok</html>", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<std::string> token = decodeRegistrationReply(c.body);
    ASSERT_EQ(token.has_value(), c.token.has_value()) << c.body;
    if (c.token) {
      EXPECT_EQ(*token, *c.token);
    } else {
      EXPECT_EQ(token.error().message(), "invalid enrollment response");
    }
  }
}

}  // namespace
}  // namespace norvane
