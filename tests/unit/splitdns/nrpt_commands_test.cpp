#include "splitdns/nrpt_commands.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

const std::string kAddTail = " -DisplayName 'Norvane-VPN-SplitDNS' -ErrorAction SilentlyContinue";

struct AddCase {
  std::vector<std::string> domains;
  std::string server;
  std::optional<std::string> expected;
};

TEST(NrptCommands, AddCommandFromDomainList) {
  const AddCase cases[] = {
      {{"corp.internal"},
       "10.8.0.1",
       "Add-DnsClientNrptRule -Namespace '.corp.internal' -NameServers '10.8.0.1'" + kAddTail},
      {{"a.example", "b.example"},
       "fd00::53",
       "Add-DnsClientNrptRule -Namespace '.a.example','.b.example' -NameServers 'fd00::53'" +
           kAddTail},
      // Trimmed, and only one leading dot dropped.
      {{"  .corp.internal\t\r\n"},
       "10.8.0.1",
       "Add-DnsClientNrptRule -Namespace '.corp.internal' -NameServers '10.8.0.1'" + kAddTail},
      {{"..corp"},
       "10.8.0.1",
       "Add-DnsClientNrptRule -Namespace '..corp' -NameServers '10.8.0.1'" + kAddTail},
      // Blank and "." entries give no namespace; the others keep their order.
      {{"", "  ", ".", " . ", "x.example"},
       "10.8.0.1",
       "Add-DnsClientNrptRule -Namespace '.x.example' -NameServers '10.8.0.1'" + kAddTail},
      {{"", " ", ".", "\t.\t"}, "10.8.0.1", std::nullopt},
      // Every mark PowerShell reads as a single quote is doubled, in namespaces and the server.
      {{"o'brien.example"},
       "10.0.0.1'; Remove-Item C:\\ -Recurse; '",
       "Add-DnsClientNrptRule -Namespace '.o''brien.example' -NameServers "
       "'10.0.0.1''; Remove-Item C:\\ -Recurse; '''" +
           kAddTail},
      {{"a\u2018b\u2019c\u201Ad\u201Be"},
       "10.8.0.1",
       "Add-DnsClientNrptRule -Namespace '.a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be' "
       "-NameServers '10.8.0.1'" +
           kAddTail},
      // Neighbours of the quotation marks stay single.
      {{"a\u201Cb\u2017c"},
       "10.8.0.1",
       "Add-DnsClientNrptRule -Namespace '.a\u201Cb\u2017c' -NameServers '10.8.0.1'" + kAddTail},
  };
  for (const AddCase& c : cases) {
    EXPECT_EQ(addNrptRuleCommand(c.domains, c.server), c.expected)
        << (c.domains.empty() ? "" : c.domains.front());
  }
}

TEST(NrptCommands, RemoveCommandAndArguments) {
  EXPECT_EQ(removeNrptRulesCommand(),
            "Get-DnsClientNrptRule | Where-Object DisplayName -eq 'Norvane-VPN-SplitDNS' | "
            "Remove-DnsClientNrptRule -Force -ErrorAction SilentlyContinue");
  EXPECT_EQ(powerShellArguments("Get-Date"),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", "Get-Date"}));
}

}  // namespace
}  // namespace norvane
