#pragma once
// A client of the desktop portal's GlobalShortcuts interface on sd-bus
// (sdbus-c++): one session bus connection carries the host registration, the
// session, the bind request and the Activated/Deactivated signals of that
// session, so the portal sees one caller throughout. Everything runs on the
// calling coroutine's executor; the bus is read only when it is readable.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"

namespace orvel::hotkey {

struct PortalError {
    enum class Kind {
        NotFound,   // no portal, or no such interface
        Cancelled,  // the user refused (response 1, or portal error Cancelled)
        Other,
    };
    Kind kind = Kind::Other;
    std::string text;
    std::string name;  // the D-Bus error's name, when the failure was one
};

template <class T>
using PortalResult = std::expected<T, PortalError>;

struct ShortcutRequest {
    std::string id;
    std::string description;
    std::string preferred_trigger;
    friend bool operator==(const ShortcutRequest&, const ShortcutRequest&) = default;
};

// (shortcut id, trigger description) as the portal bound them.
using BoundShortcuts = std::vector<std::pair<std::string, std::string>>;

struct ShortcutEdge {
    std::string id;
    bool released = false;
};

// What arrived while listening: edges in order, and the latest shortcut list
// the desktop announced (ShortcutsChanged: the user gave or took a key).
struct PortalEvents {
    std::vector<ShortcutEdge> edges;
    std::optional<BoundShortcuts> changed;
};

// A bind's answer. GNOME's portal back end answers a successful bind with a
// response code it never sets (often 2) beside the bound list; a list in the
// answer is what tells success there, and `response` keeps the code for the log.
struct BindAnswer {
    BoundShortcuts shortcuts;
    std::uint32_t response = 0;
};

// Valid for the portal's host registry: a D-Bus-style name of at least two
// elements of [A-Za-z0-9_-], none starting with a digit, 255 bytes at most.
bool valid_portal_app_id(std::string_view id);
// Running inside a Flatpak or Snap sandbox, where the sandbox names the app.
bool running_sandboxed();

class GlobalShortcutsPortal {
public:
    // Connects to the session bus.
    static runtime::Task<PortalResult<std::unique_ptr<GlobalShortcutsPortal>>> connect();
    ~GlobalShortcutsPortal();
    GlobalShortcutsPortal(const GlobalShortcutsPortal&) = delete;
    GlobalShortcutsPortal& operator=(const GlobalShortcutsPortal&) = delete;

    // Register on org.freedesktop.host.portal.Registry. `absent_registry` is
    // set (and no error given) when the portal has no such interface: older
    // portals name a host application themselves.
    runtime::Task<PortalResult<void>> register_host_app(std::string app_id, bool& absent_registry);
    // The GlobalShortcuts interface answers (its "version" property); also
    // learns the portal's unique name, the only sender whose signals count.
    runtime::Task<PortalResult<void>> check_interface();
    // Listens for Activated, Deactivated and ShortcutsChanged of this
    // connection's session, sent by the portal (after check_interface).
    runtime::Task<PortalResult<void>> subscribe();
    // CreateSession under `session_token` (the last element of the session's
    // path), carrying the shortcuts too: Plasma 5.27 registers only those it
    // is given here, under a kglobalaccel component named after the token.
    // The session handle.
    runtime::Task<PortalResult<std::string>> create_session(
        std::string session_token, const std::vector<ShortcutRequest>& specs);
    // ListShortcuts: what the desktop holds for this session.
    runtime::Task<PortalResult<BoundShortcuts>> list_shortcuts();
    // BindShortcuts. The desktop may ask the user first, so its answer is
    // awaited without a time limit; whenever `wake_fd` turns readable
    // `abandon` is asked, and true closes the request and ends the wait.
    runtime::Task<PortalResult<BindAnswer>> bind_shortcuts(std::vector<ShortcutRequest> specs,
                                                           int wake_fd,
                                                           std::function<bool()> abandon);
    // Waits until something of the session arrived (moved into `events`;
    // true) or `wake_fd` turned readable (false). A connection that broke is
    // no longer waited on.
    runtime::Task<bool> wait_events(int wake_fd, PortalEvents& events);
    // Closes the session (if one was created); errors are ignored.
    runtime::Task<void> close_session();

    const std::string& session_handle() const;

    struct State;

private:
    explicit GlobalShortcutsPortal(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace orvel::hotkey
