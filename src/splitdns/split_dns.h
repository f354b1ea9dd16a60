#pragma once

#include <functional>
#include <string>
#include <vector>

namespace norvane {

// Replaces the client's NRPT rules by one for the given domains and the first name server.
// Its outcome is logged. All split-DNS runs of the process go through one queue in order; a
// run whose stillWanted answers false when its turn comes is skipped.
void ApplySplitDNS(const std::string& interfaceName, const std::vector<std::string>& domains,
                   const std::vector<std::string>& servers,
                   const std::function<bool()>& stillWanted = {});

// Removes every NRPT rule of the client; failures are ignored. Waits for its turn and its run.
void RemoveSplitDNS(const std::string& interfaceName);

// Puts a removal on the queue and returns without waiting for it.
void QueueRemoveSplitDNS(const std::string& interfaceName);

}  // namespace norvane
