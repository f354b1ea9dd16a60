// Interface and address changes from the IP helper's notifications, which run on threads of the
// system, and the resume from sleep on a hidden window.
#include <winsock2.h>
#include <ws2ipdef.h>

#include <iphlpapi.h>

#include <mutex>
#include <string>

#include "platform/hidden_window/hidden_window_windows.h"
#include "platform/machine_events/machine_events.h"
#include "platform/machine_events/network_facts.h"
#include "platform/system_error/system_error.h"

namespace norvane {
namespace {

std::string connectedFact(ADDRESS_FAMILY family, NET_LUID luid) {
  return "interface " + std::to_string(family) + " " + std::to_string(luid.Value) + " connected";
}

class WindowsMachineEvents : public MachineEventWatch {
 public:
  explicit WindowsMachineEvents(std::function<void(MachineEvent)> onEvent)
      : onEvent_(std::move(onEvent)) {}

  // Cancelling waits for callbacks that are running.
  ~WindowsMachineEvents() override {
    listener_.reset();
    if (addressNotification_) CancelMibChangeNotify2(addressNotification_);
    if (interfaceNotification_) CancelMibChangeNotify2(interfaceNotification_);
  }

  Result<void> start(bool resume) {
    recordConnectedInterfaces();
    // No initial notification: it would list what exists now as if it had just changed.
    if (DWORD code = NotifyIpInterfaceChange(AF_UNSPEC, &interfaceChanged, this, FALSE,
                                             &interfaceNotification_)) {
      return fail(windowsError("NotifyIpInterfaceChange", code));
    }
    if (DWORD code = NotifyUnicastIpAddressChange(AF_UNSPEC, &addressChanged, this, FALSE,
                                                  &addressNotification_)) {
      return fail(windowsError("NotifyUnicastIpAddressChange", code));
    }
    if (!resume) return {};
    Result<std::unique_ptr<HiddenWindowListener>> listener = HiddenWindowListener::listen(
        [this](UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
          if (message != WM_POWERBROADCAST) return std::nullopt;
          // Every wake brings the automatic resume; PBT_APMRESUMESUSPEND follows it only when
          // a user is present, and would report the same wake twice.
          if (wParam == PBT_APMRESUMEAUTOMATIC) onEvent_(MachineEvent::Resumed);
          return TRUE;
        });
    if (!listener) return fail(listener.error());
    listener_ = std::move(*listener);
    return {};
  }

 private:
  // Which interfaces are connected now, so that a later notification that repeats it is no
  // change. Without the list every interface's first notification would count.
  void recordConnectedInterfaces() {
    MIB_IPINTERFACE_TABLE* table = nullptr;
    if (GetIpInterfaceTable(AF_UNSPEC, &table) != NO_ERROR) return;
    std::lock_guard lock(mutex_);
    for (ULONG i = 0; i < table->NumEntries; ++i) {
      const MIB_IPINTERFACE_ROW& row = table->Table[i];
      facts_.record(connectedFact(row.Family, row.InterfaceLuid), row.Connected);
    }
    FreeMibTable(table);
  }

  // Parameter notifications come for many reasons; only a change of the connected state counts.
  static void NETIOAPI_API_ interfaceChanged(void* context, MIB_IPINTERFACE_ROW* row,
                                             MIB_NOTIFICATION_TYPE type) {
    auto* self = static_cast<WindowsMachineEvents*>(context);
    if (!row) return;
    // The notification names the interface only; its state must be read.
    MIB_IPINTERFACE_ROW current{};
    current.Family = row->Family;
    current.InterfaceLuid = row->InterfaceLuid;
    const bool connected =
        type != MibDeleteInstance && GetIpInterfaceEntry(&current) == NO_ERROR && current.Connected;
    bool changed;
    {
      std::lock_guard lock(self->mutex_);
      changed = self->facts_.record(connectedFact(row->Family, row->InterfaceLuid), connected);
    }
    if (changed) self->onEvent_(MachineEvent::NetworkChanged);
  }

  // Parameter notifications repeat a known address with new lifetimes or a new state.
  static void NETIOAPI_API_ addressChanged(void* context, MIB_UNICASTIPADDRESS_ROW*,
                                           MIB_NOTIFICATION_TYPE type) {
    if (type == MibAddInstance || type == MibDeleteInstance) {
      static_cast<WindowsMachineEvents*>(context)->onEvent_(MachineEvent::NetworkChanged);
    }
  }

  const std::function<void(MachineEvent)> onEvent_;
  std::mutex mutex_;  // the interface notifications may run on several threads at once
  NetworkFacts facts_;
  HANDLE interfaceNotification_ = nullptr;
  HANDLE addressNotification_ = nullptr;
  std::unique_ptr<HiddenWindowListener> listener_;
};

}  // namespace

Result<std::unique_ptr<MachineEventWatch>> watchMachineEvents(
    std::function<void(MachineEvent)> onEvent, MachineEventOptions options) {
  auto watch = std::make_unique<WindowsMachineEvents>(std::move(onEvent));
  if (Result<void> started = watch->start(options.resume); !started) {
    return fail(started.error());
  }
  return std::unique_ptr<MachineEventWatch>(std::move(watch));
}

}  // namespace norvane
