#include "net/ip_address.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

IpAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IpAddress address;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

IpAddress v6(std::initializer_list<uint16_t> groups) {
  IpAddress address;
  address.isV6 = true;
  size_t i = 0;
  for (uint16_t g : groups) {
    address.bytes[i++] = static_cast<uint8_t>(g >> 8);
    address.bytes[i++] = static_cast<uint8_t>(g & 0xff);
  }
  return address;
}

IpAddress parsed(const char* text) { return parseIpAddress(text).value(); }

TEST(IpAddress, Ipv4IsFourDecimalsWithoutLeadingZeros) {
  const std::pair<const char*, std::optional<IpAddress>> cases[] = {
      {"1.2.3.4", v4(1, 2, 3, 4)},
      {"0.0.0.0", v4(0, 0, 0, 0)},
      {"255.255.255.255", v4(255, 255, 255, 255)},
      {"10.0.100.9", v4(10, 0, 100, 9)},
      {"256.1.1.1", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1.2.3.00", std::nullopt},
      {"1.2.3.1000", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..3.4", std::nullopt},
      {".1.2.3", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1.2.3.x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseIpAddress(text), expected) << text;
}

TEST(IpNetwork, ParsesCidrTextWithHostBitsCleared) {
  const std::pair<const char*, std::optional<IpNetwork>> cases[] = {
      {"10.8.0.7/24", IpNetwork{v4(10, 8, 0, 0), 24}},
      {"10.8.0.7/32", IpNetwork{v4(10, 8, 0, 7), 32}},
      {"10.255.255.255/9", IpNetwork{v4(10, 128, 0, 0), 9}},
      {"0.0.0.0/0", IpNetwork{v4(0, 0, 0, 0), 0}},
      {"192.168.7.7/0", IpNetwork{v4(0, 0, 0, 0), 0}},
      {"fd00::1:2/64", IpNetwork{parsed("fd00::"), 64}},
      {"::/0", IpNetwork{parsed("::"), 0}},
      {"2001:db8::1/128", IpNetwork{parsed("2001:db8::1"), 128}},
      {"10.8.0.7", std::nullopt},
      {"10.8.0.7/", std::nullopt},
      {"10.8.0.7/33", std::nullopt},
      {"10.8.0.7/-1", std::nullopt},
      {"10.8.0.7/ 24", std::nullopt},
      {"10.8.0.7/24 ", std::nullopt},
      {" 10.8.0.7/24", std::nullopt},
      {"10.8.0.256/24", std::nullopt},
      {"10.8.0/24", std::nullopt},
      {"fd00::1/129", std::nullopt},
      {"fe80::1%eth0/64", std::nullopt},
      {"example.com/24", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseIpNetwork(text), expected) << text;
}

TEST(IpAddressText, Ipv6IsCanonical) {
  struct Case {
    IpAddress address;
    const char* text;
  };
  const Case cases[] = {
      {v6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}), "2001:db8::"},
      // Leading zeros dropped, hex in lower case.
      {v6({0x2001, 0x0db8, 0x00ab, 0xcdef, 0x0001, 0x0010, 0x0100, 0x1000}),
       "2001:db8:ab:cdef:1:10:100:1000"},
      // A single zero group is not shortened.
      {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},
      // The longest run wins; of equal runs the first.
      {v6({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},
      {v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},
      {v6({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
      {v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), "::ffff:192.0.2.1"},
      {v4(255, 255, 255, 255), "255.255.255.255"},
      {v4(0, 0, 0, 0), "0.0.0.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ipAddressText(c.address), c.text);
}

TEST(IpAddress, SplitsHostAndPort) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::string>> parts;
  };
  const Case cases[] = {
      {"example.com:80", std::pair<std::string, std::string>{"example.com", "80"}},
      {"[fd00::5]:80", std::pair<std::string, std::string>{"fd00::5", "80"}},
      {"[fd00::5]:", std::pair<std::string, std::string>{"fd00::5", ""}},
      {"fd00::5:80", std::nullopt},
      {"[fd00::5]80", std::nullopt},
      {"example.com", std::nullopt},
      {":80", std::pair<std::string, std::string>{"", "80"}},
  };
  for (const Case& c : cases) {
    std::optional<HostAndPort> parts = splitHostPort(c.text);
    ASSERT_EQ(parts.has_value(), c.parts.has_value()) << c.text;
    if (parts) {
      EXPECT_EQ(parts->host, c.parts->first) << c.text;
      EXPECT_EQ(parts->port, c.parts->second) << c.text;
    }
  }
}

TEST(IpAddress, Ipv4MappedAddressesCarryTheirIpv4Address) {
  EXPECT_EQ(withoutIpv4Mapping(parsed("::ffff:10.1.2.3")), v4(10, 1, 2, 3));
  EXPECT_EQ(withoutIpv4Mapping(parsed("fd00::10.1.2.3")), parsed("fd00::10.1.2.3"));
  EXPECT_TRUE(isLoopback(parsed("127.9.9.9")));
  EXPECT_TRUE(isLoopback(parsed("::1")));
  EXPECT_FALSE(isLoopback(parsed("::2")));
}

}  // namespace
}  // namespace norvane
