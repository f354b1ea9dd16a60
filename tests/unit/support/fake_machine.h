// Recording stand-ins for everything the agent reaches outside itself, and the machine they make
// together: the agent, API and tray tests build their state over one of these.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_services.h"
#include "support/fake_control_plane.h"
#include "support/fake_host.h"
#include "support/fake_tools.h"
#include "support/fake_wireguard.h"

namespace norvane::testing {

// Host names resolve from a table; a name in the held set waits for the gate to open.
class FakeResolver final : public NameResolver {
 public:
  Result<std::vector<IpAddress>> lookup(const std::string& host) override {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(mutex_);
      ++lookups_;
      if (host == heldHost_) gate = gate_;
    }
    if (gate) gate->enterAndWait();
    std::lock_guard lock(mutex_);
    auto found = hosts_.find(host);
    if (found == hosts_.end()) return fail("lookup " + host + ": no such host");
    return found->second;
  }

  void add(const std::string& host, std::vector<IpAddress> addresses) {
    std::lock_guard lock(mutex_);
    hosts_[host] = std::move(addresses);
  }
  // Lookups of the host wait until the returned gate opens.
  std::shared_ptr<Gate> hold(const std::string& host) {
    std::lock_guard lock(mutex_);
    heldHost_ = host;
    gate_ = std::make_shared<Gate>();
    return gate_;
  }
  int lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<IpAddress>> hosts_;
  std::string heldHost_;
  std::shared_ptr<Gate> gate_;
  int lookups_ = 0;
};

// Answers every request with the answer the test gives, or a transport failure.
class FakeHttp final : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return answer_;
  }
  void answer(Result<HttpResponse> response) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(response);
  }
  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  Result<HttpResponse> answer_ = fail("dial tcp: connection refused");
};

class FakeBrowser final : public Browser {
 public:
  void openBrowser(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

// Time moves only when the test moves it.
class FakeClock final : public Clock {
 public:
  TimePoint now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(std::chrono::steady_clock::duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }

 private:
  std::mutex mutex_;
  TimePoint now_{};
};

// Counts supervisors through the hooks of AgentServices.
class SupervisorRecord {
 public:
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
  void change(int started, int ended) {
    std::lock_guard lock(mutex_);
    started_ += started;
    ended_ += ended;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  int ended_ = 0;
};

// The whole machine of fakes. Short pauses keep the tests quick; the shipped values are the
// defaults of AgentServices.
struct FakeMachine {
  FakeControlPlane controlPlane;
  FakeResolver names;
  FakeWireGuard wireguard;
  FakeTools tools;
  FakeHttp http;
  FakeBrowser browser;
  FakeHost host;
  FakeClock clock;
  std::shared_ptr<SupervisorRecord> supervisors = std::make_shared<SupervisorRecord>();

  AgentServices services(std::chrono::milliseconds reconnectPause = 10s,
                         std::chrono::milliseconds trayRefreshPeriod = 2s) {
    AgentServices s{controlPlane, names, wireguard, tools, http, browser, host, clock};
    s.reconnectPause = reconnectPause;
    s.trayRefreshPeriod = trayRefreshPeriod;
    s.supervisorStarted = [record = supervisors] { record->change(+1, 0); };
    s.supervisorEnded = [record = supervisors] { record->change(0, +1); };
    return s;
  }

  // PowerShell's command texts, in the order they ran.
  std::vector<std::string> powerShellCommands() const { return tools.lastArguments("powershell"); }
};

inline bool isRemoveCommand(const std::string& command) {
  return command.rfind("Get-DnsClientNrptRule", 0) == 0;
}

}  // namespace norvane::testing
