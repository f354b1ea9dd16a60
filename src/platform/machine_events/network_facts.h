#pragma once

#include <set>
#include <string>

namespace norvane {

// What the machine's network notifications have told so far: which links are up and which
// addresses exist, each written as a fact such as "link 3 up". The operating systems repeat
// what is known (a router advertisement renews an IPv6 address's lifetimes; a wireless scan
// result arrives as a notification for a link that stays up), and only a notification that
// changes a fact counts as a change of the network. A fact not heard of is false: a link seen
// for the first time is a change only when it is up.
class NetworkFacts {
 public:
  // Whether this changed what was known.
  bool record(const std::string& fact, bool holds) {
    return holds ? facts_.insert(fact).second : facts_.erase(fact) > 0;
  }
  void clear() { facts_.clear(); }

 private:
  std::set<std::string> facts_;
};

}  // namespace norvane
