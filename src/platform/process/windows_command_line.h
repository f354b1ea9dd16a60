#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// One argument quoted so that CommandLineToArgvW (and the C runtime's parser) reads it back
// exactly: an argument with blanks, tabs, line breaks or double quotes is enclosed in double
// quotes, its double quotes are escaped, and backslashes are doubled only where they precede a
// double quote.
std::string quoteWindowsArgument(std::string_view argument);

// The arguments quoted one by one and joined with blanks.
std::string windowsCommandLine(const std::vector<std::string>& arguments);

}  // namespace norvane
