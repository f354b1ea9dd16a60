#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// The display name that marks the client's own NRPT rules.
inline constexpr char kNrptRuleName[] = "Norvane-VPN-SplitDNS";

// A PowerShell single-quoted string of the text, with every character that PowerShell reads as
// a single quotation mark (U+0027, U+2018, U+2019, U+201A, U+201B) written twice.
std::string powerShellQuoted(std::string_view text);

// The NRPT namespaces of a domain list: each domain trimmed, one leading "." dropped, blanks
// skipped, and "." put in front.
std::vector<std::string> nrptNamespaces(const std::vector<std::string>& domains);

// The command that removes every rule of the client.
std::string removeNrptRulesCommand();

// The command that adds one rule for all namespaces of the domains with the one name server;
// nothing when no domain gives a namespace.
std::optional<std::string> addNrptRuleCommand(const std::vector<std::string>& domains,
                                              const std::string& nameServer);

// The arguments of powershell that run one command text.
std::vector<std::string> powerShellArguments(const std::string& command);

}  // namespace norvane
