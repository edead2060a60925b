#pragma once
// Emulated input through the program's RemoteDesktop portal session (one
// kept for the run, PortalLink): one text (the compositor insert's back end
// on GNOME and KDE), and Return, Ctrl+Z and BackSpace, tried as portal
// keysyms first and over EIS second. Each operation first makes sure the
// session is started (the consent dialog may show then, with no time
// limit), then sends under a time limit; at the limit the send is cut off
// and reported as maybe inserted.
#include <cstdint>
#include <memory>
#include <string>

#include "injection/eis.hpp"
#include "injection/portal_link.hpp"
#include "injection/remote_desktop.hpp"
#include "runtime/runtime.hpp"

namespace orvel::injection::libei {

// Runs the blocking send on the pool and waits at most 3 seconds; at the
// limit the socket is shut so the conversation ends, and "EIS handshake
// timed out" is reported as maybe inserted. Takes ownership of `fd`.
runtime::Task<LibeiResult<>> eis_paste_or_text(int fd, std::string text, bool clipboard_allowed,
                                               platform::DesktopSession desktop);

// Makes sure the session is started: true when it was opened just now (a
// consent dialog may have had the focus meanwhile); a refused or failed
// start is the failure.
runtime::Task<PortalResult<bool>> ensure_session(std::shared_ptr<PortalLink> link);

// A paste keeps the clipboard of `desktop`.
runtime::Task<LibeiResult<>> try_libei_insert_inner(std::shared_ptr<PortalLink> link,
                                                    std::string text, bool clipboard_allowed,
                                                    platform::DesktopSession desktop);
runtime::Task<LibeiResult<>> try_libei_keysym_or_evdev(std::shared_ptr<PortalLink> link,
                                                       std::string label, std::int32_t keysym,
                                                       std::uint32_t key);
runtime::Task<LibeiResult<>> try_libei_undo(std::shared_ptr<PortalLink> link);
runtime::Task<LibeiResult<>> try_libei_backspaces(std::shared_ptr<PortalLink> link,
                                                  std::uint32_t count);

// The settings window's request: asks even after a refusal in this run, and
// keeps the session it opens for the inserts that follow.
runtime::Task<PortalResult<>> request_remote_desktop_permission(std::shared_ptr<PortalLink> link);

}  // namespace orvel::injection::libei
