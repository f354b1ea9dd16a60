// The least a program holds: it only sleeps, so the memory benchmark can set the client's
// private memory against what the C++ runtime and the loader alone cost on the same system.
#include <chrono>
#include <thread>

int main() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
