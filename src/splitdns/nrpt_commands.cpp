#include "splitdns/nrpt_commands.h"

#include "core/text.h"

namespace norvane {

std::string powerShellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      quoted += "''";
      continue;
    }
    // U+2018..U+201B are E2 80 98..9B in UTF-8.
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      std::string_view mark = text.substr(i, 3);
      quoted.append(mark).append(mark);
      i += 2;
      continue;
    }
    quoted += text[i];
  }
  quoted += "'";
  return quoted;
}

std::vector<std::string> nrptNamespaces(const std::vector<std::string>& domains) {
  std::vector<std::string> namespaces;
  for (const std::string& domain : domains) {
    std::string_view name = trimSpace(domain);
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    if (name.empty()) continue;
    std::string nrptNamespace = ".";
    namespaces.push_back(nrptNamespace.append(name));
  }
  return namespaces;
}

std::string removeNrptRulesCommand() {
  return std::string("Get-DnsClientNrptRule | Where-Object DisplayName -eq '") + kNrptRuleName +
         "' | Remove-DnsClientNrptRule -Force -ErrorAction SilentlyContinue";
}

std::optional<std::string> addNrptRuleCommand(const std::vector<std::string>& domains,
                                              const std::string& nameServer) {
  std::vector<std::string> namespaces = nrptNamespaces(domains);
  if (namespaces.empty()) return std::nullopt;

  std::string command = "Add-DnsClientNrptRule -Namespace ";
  for (size_t i = 0; i < namespaces.size(); ++i) {
    if (i > 0) command += ",";
    command += powerShellQuoted(namespaces[i]);
  }
  command += " -NameServers " + powerShellQuoted(nameServer);
  command += " -DisplayName " + powerShellQuoted(kNrptRuleName);
  command += " -ErrorAction SilentlyContinue";
  return command;
}

std::vector<std::string> powerShellArguments(const std::string& command) {
  return {"-NoProfile", "-NonInteractive", "-Command", command};
}

}  // namespace norvane
