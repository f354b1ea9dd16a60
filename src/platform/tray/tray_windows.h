#pragma once

// The Windows notification-area facility with its one call into the shell made replaceable, so
// tests can let the shell refuse the icon or record what it was given.
#include <windows.h>

#include <shellapi.h>

#include <functional>
#include <memory>

#include "platform/tray/tray_facility.h"

namespace norvane {

using NotifyIconCall = std::function<bool(DWORD message, NOTIFYICONDATAW* data)>;

std::unique_ptr<TrayFacility> makeWindowsTrayFacility(NotifyIconCall notify);

}  // namespace norvane
