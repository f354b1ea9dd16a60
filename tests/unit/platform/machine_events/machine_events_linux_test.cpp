// The netlink watch in a network namespace of the test's own, so the host's interfaces are never
// touched: links going up and down and addresses coming and going are reported, notifications
// that repeat what is known (an MTU change, an IPv6 address's renewed lifetimes) are not.
#include <sched.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine_events/machine_events.h"
#include "platform/process/process.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

class EventRecorder {
 public:
  std::function<void(MachineEvent)> onEvent() {
    return [this](MachineEvent event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      changed_.notify_all();
    };
  }

  // The events since the last call, once at least `atLeast` have come and then none for a
  // while: one change brings several notifications, and a repeat would come right after them.
  std::vector<MachineEvent> settle(size_t atLeast) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return events_.size() - taken_ >= atLeast; });
    size_t seen;
    do {
      seen = events_.size();
      changed_.wait_for(lock, 300ms, [&] { return events_.size() != seen; });
    } while (seen != events_.size());
    std::vector<MachineEvent> fresh(events_.begin() + static_cast<std::ptrdiff_t>(taken_),
                                    events_.end());
    taken_ = events_.size();
    return fresh;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<MachineEvent> events_;
  size_t taken_ = 0;
};

// `ip` started from this thread runs in its network namespace.
void ip(const std::vector<std::string>& args) {
  Result<ProcessOutcome> outcome = runProcess("ip", args, ChildOutput::Capture);
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_EQ(outcome->exitStatus, 0) << outcome->output;
}

// A loopback link that comes up may get its IPv6 address a moment later; a test that wants the
// link settled before its watch starts waits for that address.
void awaitLoopbackIpv6() {
  for (int i = 0; i < 200; ++i) {
    Result<ProcessOutcome> shown =
        runProcess("ip", {"-6", "address", "show", "dev", "lo"}, ChildOutput::Capture);
    if (shown && shown->output.find("::1/128") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << "lo has no ::1 two seconds after it came up";
}

// Runs the body on a thread that has a new network namespace, with only a loopback link that
// is down. The namespace goes away with the thread.
void inOwnNetworkNamespace(const std::function<void()>& body) {
  std::thread([&] {
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "the test needs root to make a network namespace";
    body();
  }).join();
}

TEST(MachineEventsLinux, ReportsLinksAndAddressesThatChangeAndNotWhatIsRepeated) {
  inOwnNetworkNamespace([] {
    EventRecorder recorder;
    Result<std::unique_ptr<MachineEventWatch>> watch = watchMachineEvents(recorder.onEvent());
    ASSERT_TRUE(watch) << watch.error().message();
    const std::vector<MachineEvent> one = {MachineEvent::NetworkChanged};

    // Up comes with 127.0.0.1 and ::1: a burst, each part of it a change.
    ip({"link", "set", "lo", "up"});
    EXPECT_GE(recorder.settle(1).size(), 1u) << "link up";

    ip({"address", "add", "10.9.8.7/32", "dev", "lo"});
    EXPECT_EQ(recorder.settle(1), one) << "IPv4 address added";
    ip({"-6", "address", "add", "fd00::7/128", "dev", "lo", "nodad"});
    EXPECT_EQ(recorder.settle(1), one) << "IPv6 address added";

    ip({"link", "set", "lo", "mtu", "1500"});
    ip({"-6", "address", "change", "fd00::7/128", "dev", "lo", "valid_lft", "600", "preferred_lft",
        "600", "nodad"});
    EXPECT_EQ(recorder.settle(0), std::vector<MachineEvent>{}) << "repeats of what is known";

    ip({"address", "del", "10.9.8.7/32", "dev", "lo"});
    EXPECT_EQ(recorder.settle(1), one) << "IPv4 address removed";
    ip({"address", "add", "10.9.8.7/32", "dev", "lo"});
    EXPECT_EQ(recorder.settle(1), one) << "the same address again";

    ip({"link", "set", "lo", "down"});
    EXPECT_GE(recorder.settle(1).size(), 1u) << "link down";
  });
}

TEST(MachineEventsLinux, WhatExistsWhenWatchingStartsIsNoChange) {
  inOwnNetworkNamespace([] {
    ip({"link", "set", "lo", "up"});
    awaitLoopbackIpv6();
    ip({"address", "add", "10.9.8.7/32", "dev", "lo"});
    ip({"-6", "address", "add", "fd00::7/128", "dev", "lo", "nodad"});
    EventRecorder recorder;
    Result<std::unique_ptr<MachineEventWatch>> watch = watchMachineEvents(recorder.onEvent());
    ASSERT_TRUE(watch) << watch.error().message();
    EXPECT_EQ(recorder.settle(0), std::vector<MachineEvent>{}) << "the listing at the start";

    ip({"-6", "address", "change", "fd00::7/128", "dev", "lo", "valid_lft", "600", "preferred_lft",
        "600", "nodad"});
    ip({"link", "set", "lo", "mtu", "1500"});
    EXPECT_EQ(recorder.settle(0), std::vector<MachineEvent>{})
        << "a renewal of an address and a link that stays up, both known from the start";

    ip({"address", "del", "10.9.8.7/32", "dev", "lo"});
    EXPECT_EQ(recorder.settle(1), std::vector<MachineEvent>{MachineEvent::NetworkChanged});
  });
}

TEST(MachineEventsLinux, NoEventAfterTheWatchEnds) {
  inOwnNetworkNamespace([] {
    EventRecorder recorder;
    {
      Result<std::unique_ptr<MachineEventWatch>> watch = watchMachineEvents(recorder.onEvent());
      ASSERT_TRUE(watch) << watch.error().message();
    }
    ip({"link", "set", "lo", "up"});
    EXPECT_EQ(recorder.settle(0), std::vector<MachineEvent>{});
  });
}

}  // namespace
}  // namespace norvane
