#pragma once
// The settings window's application pickers: running applications, open
// windows, installed applications, one application's cached icon or its
// resolved name, and an executable chosen in the file dialog. Everything
// that reads data.db, /proc, the X server or the disk runs on the blocking
// pool.
#include "ipc/dispatcher.hpp"
#include "runtime/runtime.hpp"

namespace orvel::commands {

inline constexpr std::string_view kPickExecutableTitle = "Select an application executable";

runtime::Task<ipc::Answer> get_running_apps(ipc::Invocation call);
runtime::Task<ipc::Answer> get_open_windows(ipc::Invocation call);
runtime::Task<ipc::Answer> get_installed_apps(ipc::Invocation call);
// "processName": the cached icon as base64, or null; never resolves.
ipc::Answer get_app_icon(ipc::Invocation& call);
// "processName": [display name, icon base64 or null], resolving and caching
// an application met for the first time.
ipc::Answer resolve_target_app(ipc::Invocation& call);
runtime::Task<ipc::Answer> pick_executable_file(ipc::Invocation call);

}  // namespace orvel::commands
