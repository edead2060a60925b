#pragma once
// Emulated input through a RemoteDesktop portal session: one text over EIS
// (the compositor insert's back end on GNOME and KDE), and Return, Ctrl+Z and
// BackSpace, tried as portal keysyms first and over EIS second. Every
// operation opens its own session and closes it, also when abandoned.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "injection/eis.hpp"
#include "injection/remote_desktop.hpp"
#include "runtime/runtime.hpp"

namespace orvel::injection::libei {

// X keysyms sent through the portal.
inline constexpr std::int32_t kXkReturn = 0xff0d;
inline constexpr std::int32_t kXkBackSpace = 0xff08;
inline constexpr std::int32_t kXkControlL = 0xffe3;
inline constexpr std::int32_t kXkZ = 0x7a;

inline constexpr std::string_view kEisTimedOut = "EIS handshake timed out";

// A failure; `maybe_inserted` marks one after which part of the input may
// have reached the window (the EIS send was cut off at its time limit).
struct LibeiFailure {
    std::string text;
    bool maybe_inserted = false;
    // The text was left on the clipboard (the paste keys did not go out).
    bool clipboard_offered = false;
};
template <class T = void>
using LibeiResult = std::expected<T, LibeiFailure>;

// Runs the blocking send on the pool and waits at most 3 seconds; at the
// limit the socket is shut so the conversation ends, and "EIS handshake
// timed out" is reported as maybe inserted. Takes ownership of `fd`.
runtime::Task<LibeiResult<>> eis_paste_or_text(int fd, std::string text, bool clipboard_allowed,
                                               platform::DesktopSession desktop);
runtime::Task<LibeiResult<>> eis_keys(const PortalSession& session,
                                      std::vector<std::uint32_t> keys);
runtime::Task<LibeiResult<>> eis_ctrl_key(const PortalSession& session, std::uint32_t key);
runtime::Task<PortalResult<>> notify_keysym(const PortalSession& session, std::int32_t keysym);
runtime::Task<PortalResult<>> notify_ctrl_z(const PortalSession& session);

// A paste keeps the clipboard of `desktop`.
runtime::Task<LibeiResult<>> try_libei_insert_inner(std::string text, bool clipboard_allowed,
                                                    platform::DesktopSession desktop);
runtime::Task<LibeiResult<>> try_libei_keysym_or_evdev(std::string label, std::int32_t keysym,
                                                       std::uint32_t key);
runtime::Task<LibeiResult<>> try_libei_undo();
runtime::Task<LibeiResult<>> try_libei_backspaces(std::uint32_t count);

}  // namespace orvel::injection::libei
