#pragma once

#include <string>
#include <vector>

namespace norvane {

// The client's start-up, given the command line as UTF-8 (the program name first).
int runClient(const std::vector<std::string>& argv);

}  // namespace norvane
