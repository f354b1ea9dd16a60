// The control plane as the agent's stream dialer sees it: in-memory streams that the test feeds
// or breaks, dials that fail or wait as the test says, and a gate for holding a task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/websocket/websocket.h"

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
class FakeControlPlane final : public StreamDialer {
 public:
  struct Dial {
    std::string url;
    HttpHeaders headers;
  };

  Result<std::shared_ptr<StreamConnection>> dial(const std::string& url,
                                                 const HttpHeaders& headers) override {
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

}  // namespace norvane::testing
