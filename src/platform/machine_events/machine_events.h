#pragma once

#include <functional>
#include <memory>

#include "core/error.h"

namespace norvane {

enum class MachineEvent {
  Resumed,         // the machine woke from sleep
  NetworkChanged,  // a link went up or down, or an address came or went
};

struct MachineEventOptions {
  // Windows: hear the resume from sleep on the process's hidden window, which the termination
  // watch shares. Tray mode turns this off and takes it from the tray's window
  // (TrayFacility::setResumeHandler) instead.
  bool resume = true;
};

// Watches the machine for events after which the control stream is likely dead, for as long as
// the object lives; no callback runs once the destructor has returned.
// - Linux: a netlink route socket read on a thread of the watch. There is no resume event: the
//   links and addresses that change on the way into and out of sleep cover most wakes.
// - Windows: the IP interface and unicast address notifications, on threads of the system; the
//   resume on the hidden window's thread.
class MachineEventWatch {
 public:
  virtual ~MachineEventWatch() = default;
};

// onEvent may run on several threads at once and should return quickly; events come in bursts
// (see EventThrottle).
Result<std::unique_ptr<MachineEventWatch>> watchMachineEvents(
    std::function<void(MachineEvent)> onEvent, MachineEventOptions options = {});

}  // namespace norvane
