// Test doubles for the agent: an in-memory control stream and dialer, a record of supervisor
// starts and ends, and the recording fake powershell on PATH.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "agent/agent_state.h"

namespace norvane::testing {

using namespace std::chrono_literals;

// Waits until the condition holds or the time is up; the condition is re-checked on every
// notification and every few milliseconds.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 5s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A control stream held in memory: the test pushes messages or breaks it as the server would.
class FakeStream : public StreamConnection {
 public:
  Result<std::string> readMessage() override {
    std::string message;
    std::function<void()> before;
    {
      std::unique_lock lock(mutex_);
      readerWaiting_ = true;
      changed_.wait(lock, [this] { return closed_ || broken_ || !messages_.empty(); });
      readerWaiting_ = false;
      if (closed_) return fail("use of closed network connection");
      if (messages_.empty()) return fail("websocket: close 1000 (normal)");
      message = std::move(messages_.front());
      messages_.pop_front();
      before = std::move(beforeDelivery_);
    }
    // Runs unlocked: it may call into the agent, which closes this stream.
    if (before) before();
    return message;
  }

  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  void push(std::string message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    changed_.notify_all();
  }

  // The next message is handed out only after this has run.
  void beforeNextDelivery(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    beforeDelivery_ = std::move(action);
  }

  void breakStream() {
    std::lock_guard lock(mutex_);
    broken_ = true;
    changed_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // True while a reader blocks for a message that has not come: every earlier one is handled.
  bool drained() const {
    std::lock_guard lock(mutex_);
    return messages_.empty() && readerWaiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> messages_;
  std::function<void()> beforeDelivery_;
  bool closed_ = false;
  bool broken_ = false;
  bool readerWaiting_ = false;
};

// The dialer side of the fake control plane. Each dial either fails with the planned error or
// hands out a new FakeStream; a dial can be held until the test releases it.
class FakeControlPlane {
 public:
  struct Dial {
    std::string url;
    HttpHeaders headers;
  };

  Result<std::shared_ptr<StreamConnection>> dial(const std::string& url,
                                                 const HttpHeaders& headers) {
    std::unique_lock lock(mutex_);
    dials_.push_back({url, headers});
    const size_t index = dials_.size() - 1;
    changed_.notify_all();
    changed_.wait(lock, [&] { return index >= heldDials_ || released_; });
    if (failuresLeft_ > 0) {
      --failuresLeft_;
      return fail("bad handshake");
    }
    auto stream = std::make_shared<FakeStream>();
    if (onDial_) onDial_(*stream);
    streams_.push_back(stream);
    changed_.notify_all();
    return std::shared_ptr<StreamConnection>(stream);
  }

  // Services that dial this plane; they keep it alive as long as the state holds them.
  static AgentServices services(const std::shared_ptr<FakeControlPlane>& plane,
                                std::chrono::milliseconds pause) {
    AgentServices services;
    services.dialStream = [plane](const std::string& url, const HttpHeaders& headers) {
      return plane->dial(url, headers);
    };
    services.reconnectPause = pause;
    return services;
  }

  // The next n dials fail.
  void failDials(int n) {
    std::lock_guard lock(mutex_);
    failuresLeft_ = n;
  }
  // The first n dials wait until release().
  void holdFirstDials(size_t n) {
    std::lock_guard lock(mutex_);
    heldDials_ = n;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Runs on every new stream before the dial returns it.
  void onDial(std::function<void(FakeStream&)> action) {
    std::lock_guard lock(mutex_);
    onDial_ = std::move(action);
  }

  size_t dialCount() const {
    std::lock_guard lock(mutex_);
    return dials_.size();
  }
  std::vector<Dial> dials() const {
    std::lock_guard lock(mutex_);
    return dials_;
  }
  std::vector<std::shared_ptr<FakeStream>> streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
  }
  std::shared_ptr<FakeStream> waitForStream(size_t count, std::chrono::milliseconds t = 5s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, t, [&] { return streams_.size() >= count; })) return nullptr;
    return streams_[count - 1];
  }
  bool waitForDials(size_t count, std::chrono::milliseconds t = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, t, [&] { return dials_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Dial> dials_;
  std::vector<std::shared_ptr<FakeStream>> streams_;
  std::function<void(FakeStream&)> onDial_;
  int failuresLeft_ = 0;
  size_t heldDials_ = 0;
  bool released_ = false;
};

// Holds whoever enters until the test opens it.
class Gate {
 public:
  void enterAndWait() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool waitEntered(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// Counts supervisors through the hooks of AgentServices.
class SupervisorRecord {
 public:
  void attach(AgentServices& services, const std::shared_ptr<SupervisorRecord>& self) {
    services.supervisorStarted = [self] { self->change(+1, 0); };
    services.supervisorEnded = [self] { self->change(0, +1); };
  }
  int started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  int ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  bool waitAllEnded(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return started_ == ended_; });
  }

 private:
  void change(int started, int ended) {
    std::lock_guard lock(mutex_);
    started_ += started;
    ended_ += ended;
    changed_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  int ended_ = 0;
};

// The recording fake powershell first on PATH, logging to a file of the test's own.
class FakePowerShell {
 public:
  FakePowerShell() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Unique per run: other checkouts may run the same test at the same time.
    folder_ = std::filesystem::temp_directory_path() /
              (std::string("agent-") + test->test_suite_name() + "-" + test->name() + "-" +
               std::to_string(std::random_device{}()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    log_ = folder_ / "calls.jsonl";
    originalPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("NORVANE_FAKE_LOG", log_.c_str(), 1);
    setenv("PATH", (std::string(NORVANE_FAKES_DIR) + ":" + originalPath_).c_str(), 1);
  }
  ~FakePowerShell() {
    setenv("PATH", originalPath_.c_str(), 1);
    std::filesystem::remove_all(folder_);
  }

  // The command texts of the recorded powershell runs, in order.
  std::vector<std::string> commands() const {
    std::vector<std::string> found;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      boost::json::object entry = boost::json::parse(line).as_object();
      const boost::json::array& args = entry.at("args").as_array();
      found.emplace_back(args.back().as_string());
    }
    return found;
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path log_;
  std::string originalPath_;
};

inline bool isRemoveCommand(const std::string& command) {
  return command.rfind("Get-DnsClientNrptRule", 0) == 0;
}

// Lines of captured standard error that contain the text.
inline int countLines(const std::string& logged, const std::string& text) {
  int count = 0;
  for (size_t at = logged.find(text); at != std::string::npos; at = logged.find(text, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace norvane::testing
