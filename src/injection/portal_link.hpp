#pragma once
// The one RemoteDesktop portal session of the program's run. Opening a
// session may show the portal's consent dialog, and a portal that issues no
// restore token would show it at every new session, so the session is kept:
// every insert, key press and permission request reuses it until the portal
// closes it or its bus connection breaks, and the next use then opens a new
// one (with the stored restore token where the portal issued one). Text goes
// in over the session's EIS connection where the portal has ConnectToEIS,
// else as portal keysyms (NotifyKeyboardKeysym). Every member blocks (run
// them on the blocking pool) and one use runs at a time.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "injection/eis.hpp"
#include "injection/remote_desktop.hpp"
#include "platform/desktop_session.hpp"
#include "runtime/cancellation.hpp"

namespace orvel::injection::libei {

// X keysyms sent through the portal.
inline constexpr std::int32_t kXkReturn = 0xff0d;
inline constexpr std::int32_t kXkBackSpace = 0xff08;
inline constexpr std::int32_t kXkControlL = 0xffe3;
inline constexpr std::int32_t kXkZ = 0x7a;

inline constexpr std::string_view kEisTimedOut = "EIS handshake timed out";

// A failure; `maybe_inserted` marks one after which part of the input may
// have reached the window (a send cut off part-way).
struct LibeiFailure {
    std::string text;
    bool maybe_inserted = false;
    // The text was left on the clipboard (the paste keys did not go out).
    bool clipboard_offered = false;
};
template <class T = void>
using LibeiResult = std::expected<T, LibeiFailure>;

inline constexpr std::string_view kNoSessionError = "RemoteDesktop session not started";
inline constexpr std::string_view kRefusedEarlier =
    "RemoteDesktop: remote interaction was refused in this run; allow it on the permissions page";

// How the held session delivers text.
enum class PortalTextRoad { Eis, Keysyms };

// The keysym of one character for NotifyKeyboardKeysym: Return for a line
// feed, Tab, the X keysym of any other character; none for other control
// characters.
std::optional<std::uint32_t> keysym_for_char(char32_t c);

// Keysyms a portal can press only when the keyboard layout has a key for
// them (KWin and mutter look each one up and drop the rest), asked of the X
// server's layout, which both keep in step with their own. None when no X
// display answers.
using LayoutCheck = std::function<std::optional<bool>(const std::vector<std::uint32_t>&)>;
std::optional<bool> layout_types_all(const std::vector<std::uint32_t>& keysyms);

class PortalLink {
public:
    explicit PortalLink(LayoutCheck layout = layout_types_all);
    ~PortalLink();
    PortalLink(const PortalLink&) = delete;
    PortalLink& operator=(const PortalLink&) = delete;

    // A started session: the held one (false), or one opened now (true; the
    // consent dialog may have shown, `cancel` closes it). After a refusal in
    // this run it fails at once with kRefusedEarlier, so dictations do not
    // ask again and again.
    PortalResult<bool> ensure(const runtime::CancellationToken& cancel);
    // The settings window's request: asks even after a refusal, and keeps
    // the session it opens.
    PortalResult<> request_permission(const runtime::CancellationToken& cancel);
    bool held();
    // Without waiting for a use in progress: a started session was held at
    // its last use (the portal may have closed it since).
    bool consent_held() const { return consent_held_.load(); }
    bool refused() const { return refused_.load(); }
    // The road the held session takes for text (none without a session).
    std::optional<PortalTextRoad> text_road();
    // The held session's EIS device takes text as text; false where it can
    // only paste (Ctrl+V) or where the road is keysyms. Runs the EIS
    // handshake when no send has yet (at most 3 seconds).
    bool eis_takes_text();

    // These need a held session (ensure first) and fail with kNoSessionError
    // without one. A failure that shows the session is gone drops it.
    LibeiResult<> insert_text(const std::string& text, bool clipboard_allowed,
                              const platform::DesktopSession& desktop,
                              EisClock::time_point deadline);
    LibeiResult<> keysym_or_key(const std::string& label, std::int32_t keysym, std::uint32_t key,
                                EisClock::time_point deadline);
    LibeiResult<> undo(EisClock::time_point deadline);
    LibeiResult<> backspaces(std::uint32_t count, EisClock::time_point deadline);

    // From another thread, at a send's time limit: ends the EIS connection
    // and the keysym loop where they are; the session is opened anew next
    // time.
    void abort_send();

    struct Held;

private:
    PortalResult<> open_locked(const runtime::CancellationToken& cancel);
    bool alive_locked();
    void drop_locked();
    PortalResult<EisLink*> eis_locked();
    LibeiResult<> type_keysyms_locked(const std::string& text, bool clipboard_allowed,
                                      const platform::DesktopSession& desktop);
    PortalResult<> press_keysyms_locked(const std::vector<std::uint32_t>& keysyms);

    LayoutCheck layout_;
    std::mutex mutex_;
    std::unique_ptr<Held> held_;
    std::atomic<bool> refused_{false};
    std::atomic<bool> consent_held_{false};
    std::atomic<bool> abort_{false};
    std::mutex abort_mutex_;  // guards eis_fd_ for abort_send
    int eis_fd_ = -1;
};

}  // namespace orvel::injection::libei
