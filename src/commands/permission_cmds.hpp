#pragma once
// Whether this session can hear the microphone, insert text and receive the
// hold shortcut, what the user can do otherwise, the one permission request
// Linux has (remote interaction through the desktop portal), and the name of
// the operating system.
#include <optional>
#include <string>

#include "ipc/dispatcher.hpp"
#include "runtime/runtime.hpp"

namespace orvel::commands {

// The device list may run pactl: both run on the blocking pool.
ipc::Answer get_permission_status(ipc::Invocation& call);
ipc::Answer get_runtime_capabilities(ipc::Invocation& call);
// "permission": asks the portal for "accessibility" and waits for the user's
// answer without holding any thread the windows need; the other rows have
// nothing to request. Refreshes the tray either way.
runtime::Task<ipc::Answer> request_system_permission(ipc::Invocation call);
// "Repair" of a permission step. Text insertion ("accessibility") is the only
// step with a repair: the remote-desktop portal is asked for consent again,
// as request_system_permission does. Any other id fails: the microphone and
// the other rows have no system permission to repair on Linux.
runtime::Task<ipc::Answer> repair_system_permission(ipc::Invocation call);

struct OsRelease {
    std::string name;
    std::string version;
};
// From an os-release text: NAME ("linux" when missing), PRETTY_NAME, else
// VERSION_ID, else empty.
OsRelease os_release_from(std::optional<std::string> os_release_text);
ipc::Answer get_os_release_info(ipc::Invocation& call);

}  // namespace orvel::commands
