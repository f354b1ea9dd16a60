// Start-up of the client: flags, the state folder, the agent state, the automatic reconnect,
// the local HTTP API, and then the headless server loop or the tray.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_state.h"
#include "agent/stream_renewal.h"
#include "api/embedded_static.h"
#include "api/http_server.h"
#include "api/route_table.h"
#include "core/flags.h"
#include "core/log.h"
#include "log_file/log_file.h"
#include "platform/entry/entry.h"
#include "platform/files/files.h"
#include "platform/host/host.h"
#include "platform/machine_events/machine_events.h"
#include "platform/socket_owner/socket_owner.h"
#include "platform/start_thread.h"
#include "platform/termination/orderly_end.h"
#include "platform/termination/termination.h"
#include "platform/tray/tray_facility.h"
#include "tray/tray_menu.h"

namespace norvane {
namespace {

[[noreturn]] void fatal(const std::string& line) {
  logLine(line);
  endProcessNow(1);
}

// Loopback is shared by every account of the computer: only connections of our own account reach
// the API, where the system can tell who opened them.
void refuseOtherAccounts(HttpServer& server) {
  Result<std::unique_ptr<PeerOwnerCheck>> check =
      startPeerOwnerCheck(systemSocketOwnerSource(), server.endpoint());
  if (!check) {
    logLine("Local API open to every account of this computer: " + check.error().message());
    return;
  }
  server.refuseOtherAccounts(std::move(*check));
}

// What an orderly end stops, filled in as start-up builds it: a request that comes earlier
// stops what exists by then.
class OrderlyEndSteps {
 public:
  void add(AgentState& state) {
    std::lock_guard lock(mutex_);
    state_ = &state;
  }
  void add(HttpServer& server) {
    std::lock_guard lock(mutex_);
    server_ = &server;
  }

  // No request is served once the end has begun, so none can start the tunnel again; the stop
  // removes the split-DNS rules.
  void run() {
    AgentState* state;
    HttpServer* server;
    {
      std::lock_guard lock(mutex_);
      begun_ = true;
      state = state_;
      server = server_;
    }
    if (server) server->stop();
    if (state) state->stopTunnel();
  }

  bool begun() {
    std::lock_guard lock(mutex_);
    return begun_;
  }

 private:
  std::mutex mutex_;
  AgentState* state_ = nullptr;
  HttpServer* server_ = nullptr;
  bool begun_ = false;
};

// The server stopped for an orderly end, which ends the process once the tunnel is stopped.
[[noreturn]] void awaitOrderlyEnd() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int runClient(const std::vector<std::string>& argv) {
  std::string serverDefault = NORVANE_BUILTIN_SERVER_URL;
  if (std::optional<std::string> env = environmentVariable("VPN_SERVER_URL");
      env && !env->empty()) {
    serverDefault = *env;
  }

  const std::string program = argv.empty() ? "norvane-vpn" : argv[0];
  FlagParse flags =
      parseCommandLine({argv.begin() + (argv.empty() ? 0 : 1), argv.end()}, serverDefault);
  if (flags.outcome != FlagParse::Outcome::Run) {
    std::string text = flags.outcome == FlagParse::Outcome::Malformed ? flags.error + "\n" : "";
    text += usageText(program, serverDefault);
    std::fwrite(text.data(), 1, text.size(), stderr);
    endProcessNow(flags.outcome == FlagParse::Outcome::Help ? 0 : 2);
  }
  const CommandLine& options = flags.values;

  // Before any other thread starts, so that every thread leaves the signals to the watch. In
  // tray mode the tray's window hears the end of the session and runs its exit callback.
  OrderlyEndSteps orderlyEnd;
  Result<std::unique_ptr<TerminationWatch>> termination = watchTerminationRequests(
      [&orderlyEnd] { orderlyEnd.run(); }, {.sessionEnd = options.headless});

  const std::string home = environmentVariable("USERPROFILE").value_or("");
  const std::string stateDir = joinPath(home, ".norvane-vpn");
  // Without a console the log lines go nowhere; from here on they also land in the state folder.
  logAlsoToFolder(stateDir);

  // The machine as the agent reaches it. Every way out of this function ends the process, so
  // these live as long as the tasks that use them.
  SystemStreamDialer streams;
  SystemNameResolver names;
  SystemWireGuard wireguard;
  SystemToolRunner tools;
  SystemHttpClient http;
  SystemBrowser browser(tools);
  SystemHostFacts host;
  SteadyClock clock;
  AgentServices services{streams, names, wireguard, tools, http, browser, host, clock};

  Result<std::unique_ptr<AgentState>> created = newAgentState(options.server, stateDir, services);
  if (!created) fatal("Failed to initialize agent state: " + created.error().message());
  // The state lives as long as the process; every task holds a reference to it.
  AgentState& state = *created->release();
  orderlyEnd.add(state);
  if (!termination) logLine("No orderly end on request: " + termination.error().message());

  // In tray mode the resume from sleep comes to the tray's window.
  StreamRenewal renewal(state);
  Result<std::unique_ptr<MachineEventWatch>> machineEvents = watchMachineEvents(
      [&renewal](MachineEvent) { renewal.onMachineEvent(); }, {.resume = options.headless});
  if (!machineEvents) {
    logLine("No reconnect on wake or network change: " + machineEvents.error().message());
  }

  // Rules left by a run that ended without stopping (a crash, a power loss) would keep sending
  // the private domains to an unreachable name server: sweep them before anything applies.
  state.splitDns().QueueRemoveSplitDNS("wg0");

  bool hasToken;
  {
    std::shared_lock lock(state.mu);
    hasToken = !state.deviceToken.empty();
  }
  if (hasToken) {
    logLine("Found persisted device token \u2014 auto-connecting to Norvane VPN...");
    state.startTunnel();
  }

  Result<std::vector<EmbeddedFile>> staticFolder = embeddedSubFolder(embeddedFiles(), "static");
  if (!staticFolder) fatal("Failed to create sub filesystem: " + staticFolder.error().message());

  std::unique_ptr<HttpHandler> routes = buildRouteTable(state, *staticFolder, options.port);

  const std::string dashboardURL = "http://127.0.0.1:" + std::to_string(options.port);
  logLine("Norvane VPN Client UI listening at " + dashboardURL);

  // The port is ours before anything points the browser at it: another program that holds it
  // first would otherwise get the sign-in code and the password typed into its page.
  const std::string failurePrefix = options.headless ? "" : "Client UI HTTP error: ";
  HttpServerLimits limits;
  limits.slowRequest = isSlowRequest;
  Result<std::unique_ptr<HttpServer>> listening =
      HttpServer::listen(options.port, *routes, std::move(limits));
  if (!listening) fatal(failurePrefix + listening.error().message());
  HttpServer& server = **listening;
  refuseOtherAccounts(server);
  orderlyEnd.add(server);

  if (options.headless) {
    if (!options.noBrowser) browser.openBrowser(dashboardURL);
    Result<void> served = server.run();
    if (orderlyEnd.begun()) awaitOrderlyEnd();
    fatal(served ? "HTTP server stopped" : served.error().message());
  }

  startThread([&server, &orderlyEnd] {
    Result<void> served = server.run();
    if (orderlyEnd.begun()) return;
    fatal("Client UI HTTP error: " + (served ? "server stopped" : served.error().message()));
  }).detach();

  if (!options.noBrowser) browser.openBrowser(dashboardURL);

  std::unique_ptr<TrayFacility> tray = makeTrayFacility();
  tray->setResumeHandler([&renewal] { renewal.onMachineEvent(); });
  runTray(*tray, state, dashboardURL);
  endProcessNow(0);
}

}  // namespace norvane
