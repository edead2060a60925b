/*
 * Talks to the desktop portal over one session bus connection by turning callback-style D-Bus
 * traffic into awaitable steps. Each step builds a message, sends it with State::call or
 * State::request, and pumps the bus until the answer, a deadline, a broken connection or an
 * abandon ends the wait. Signals dispatched during such a pump land in State's queues, and
 * wait_events hands them out later. The order is connect, check_interface (it learns the sender
 * that the signal matches need), subscribe and create_session, then binding, listing and waiting.
 * State is not locked, so these calls must not overlap.
 */
#include "hotkey/portal_client.hpp"

#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "common/uuid.hpp"
#include "log/log.hpp"

namespace orvel::hotkey {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Options = std::map<std::string, sdbus::Variant>;
using ShortcutStruct = sdbus::Struct<std::string, Options>;

constexpr const char* kDesktopName = "org.freedesktop.portal.Desktop";
// Serves as the object that is called, the path the shortcut signals come from, and the prefix of
// the request paths built in request_path.
constexpr const char* kDesktopPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
// Limits one method call. A portal method that answers through a Request returns its handle within
// this time, and the wait for the Response is counted separately.
constexpr std::chrono::milliseconds kCallTimeout = 10s;
constexpr std::chrono::milliseconds kSessionResponseTimeout = 30s;

// Sorts a D-Bus error into the kinds that callers branch on. The text starts with the error name,
// as in "org.freedesktop.DBus.Error.UnknownMethod: no such method", and register_host_app relies
// on that prefix. InvalidArgs counts as NotFound only for the interface probe, where it can mean
// that the interface is unknown; elsewhere it stays Other.
PortalError error_of(const sdbus::Error& e, bool interface_probe = false) {
    const std::string& name = e.getName();
    PortalError out;
    out.text = e.getMessage().empty() ? name : name + ": " + e.getMessage();
    out.name = name;
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        name == "org.freedesktop.DBus.Error.UnknownObject" ||
        name == "org.freedesktop.DBus.Error.UnknownInterface" ||
        name == "org.freedesktop.DBus.Error.UnknownMethod" ||
        name == "org.freedesktop.DBus.Error.UnknownProperty" ||
        (interface_probe && name == "org.freedesktop.DBus.Error.InvalidArgs"))
        out.kind = PortalError::Kind::NotFound;
    else if (name == "org.freedesktop.portal.Error.Cancelled")
        out.kind = PortalError::Kind::Cancelled;
    return out;
}

PortalError other_error(std::string text) {
    return PortalError{PortalError::Kind::Other, std::move(text), {}};
}

// Makes the last path element of a request. Hyphens are dropped because a D-Bus object path
// element may hold only letters, digits and underscores. A fresh token per request keeps the
// Response of one request from matching another.
std::string new_token() {
    std::string token = "orvel_";
    for (char c : new_uuid_v4())
        if (c != '-') token += c;
    return token;
}

// sd-bus counts time-outs in microseconds: 10 s arrives as 10000 ms and leaves as 10000000.
std::uint64_t usec(std::chrono::milliseconds ms) {
    return static_cast<std::uint64_t>(ms.count()) * 1000;
}

// Builds a match rule that names sender and path as well as the member, so the bus delivers just
// the signals of one object of one peer.
std::string signal_rule(const std::string& sender, const std::string& path, const char* interface,
                        const char* member) {
    return fmt::format("type='signal',sender='{}',path='{}',interface='{}',member='{}'", sender,
                       path, interface, member);
}

struct Response {
    // Starts as a failure, so a Response that was never filled in cannot pass for success; 0 is
    // the one code that succeeded() accepts.
    std::uint32_t code = 2;
    Options results;
};

// How a request's Response is awaited: at most `timeout`, or, without one, as
// long as it takes; `abandon` is asked whenever the wake source turns readable.
struct Waiting {
    std::optional<std::chrono::milliseconds> timeout;
    // May be empty, and then the wake source is not watched at all during the wait.
    std::function<bool()> abandon;
};

// Broken means the connection failed before the awaited condition held; Abandoned means the
// abandon callback returned true.
enum class Pumped { Done, TimedOut, Broken, Abandoned };

// Builds the list of id and property map pairs that both CreateSession and BindShortcuts send, so
// the two calls describe the shortcuts in the same way.
std::vector<ShortcutStruct> shortcut_structs(const std::vector<ShortcutRequest>& specs) {
    std::vector<ShortcutStruct> out;
    for (const auto& spec : specs) {
        Options entry;
        entry.emplace("description", sdbus::Variant(spec.description));
        entry.emplace("preferred_trigger", sdbus::Variant(spec.preferred_trigger));
        out.emplace_back(spec.id, std::move(entry));
    }
    return out;
}

// Keeps the portal's order and each entry it sent. A shortcut without a trigger description, or
// with one that is not a string, stays in the list with an empty trigger instead of being dropped.
BoundShortcuts bound_of(std::vector<ShortcutStruct> shortcuts) {
    BoundShortcuts bound;
    for (auto& shortcut : shortcuts) {
        std::string trigger;
        auto t = shortcut.get<1>().find("trigger_description");
        if (t != shortcut.get<1>().end() && t->second.containsValueOfType<std::string>())
            trigger = t->second.get<std::string>();
        bound.emplace_back(std::move(shortcut.get<0>()), std::move(trigger));
    }
    return bound;
}

// The "shortcuts" of a Response; none when it carries no such list.
std::optional<BoundShortcuts> shortcuts_in(const Options& results) {
    auto it = results.find("shortcuts");
    // The type is tested first because get throws on a mismatch; a value of another type is thus
    // treated like a missing list, not as an error.
    if (it == results.end() || !it->second.containsValueOfType<std::vector<ShortcutStruct>>())
        return std::nullopt;
    return bound_of(it->second.get<std::vector<ShortcutStruct>>());
}

// Lets code 0 through unchanged and turns the rest into errors: 1 becomes Cancelled, while 2
// becomes Other with the text "the request ended with response 2". The error name stays empty,
// since no D-Bus error was involved.
PortalResult<Response> succeeded(Response r) {
    if (r.code == 0) return r;
    if (r.code == 1)
        return std::unexpected(
            PortalError{PortalError::Kind::Cancelled, "the request was cancelled", {}});
    return std::unexpected(other_error(fmt::format("the request ended with response {}", r.code)));
}

// Shared between call() and its reply callback. Once done is true, exactly one of reply and error
// is set.
struct CallState {
    bool done = false;
    std::optional<sdbus::MethodReply> reply;
    std::optional<PortalError> error;
};

}  // namespace

// Walks the name from dot to dot. For "org.app" the elements are "org" (start 0) and "app" (start
// 4); start then becomes 8, past the size of 7, and the count of 2 passes. "app" alone fails with
// a count of 1.
bool valid_portal_app_id(std::string_view id) {
    if (id.empty() || id.size() > 255) return false;
    int elements = 0;
    std::size_t start = 0;
    // The comparison includes the end so that a trailing dot is caught: for "a.b." start reaches
    // 4, equal to the size, the element there is empty and the name is refused.
    while (start <= id.size()) {
        std::size_t dot = id.find('.', start);
        if (dot == std::string_view::npos) dot = id.size();
        const auto element = id.substr(start, dot - start);
        if (element.empty() || (element[0] >= '0' && element[0] <= '9')) return false;
        for (char c : element) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '_' || c == '-';
            if (!ok) return false;
        }
        ++elements;
        start = dot + 1;
    }
    return elements >= 2;
}

bool running_sandboxed() {
    std::error_code ec;
    // With the error code overload a failed check counts as "not there" instead of throwing. SNAP
    // counts as soon as it is set, even to an empty value.
    return std::filesystem::exists("/.flatpak-info", ec) || std::getenv("SNAP") != nullptr;
}

// Lives behind a unique_ptr, so its address stays the same when ownership moves. The signal
// handlers depend on that, as they keep a reference to it.
struct GlobalShortcutsPortal::State {
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<sdbus::IProxy> desktop;
    // Owns a duplicate of the connection's descriptor. A stream_descriptor closes what it holds,
    // and the connection must keep its own descriptor open.
    std::optional<asio::posix::stream_descriptor> bus_fd;
    std::optional<asio::posix::stream_descriptor> wake_fd;
    // The caller's descriptor number, kept only to notice a change; it is not owned and not closed
    // here.
    int wake_source = -1;
    // Set on the first bus failure and not cleared again. From then on process() does nothing and
    // the waits leave the bus alone.
    bool broken = false;
    std::string sender;  // unique name as it appears in request paths
    // The portal's unique name: only its signals are taken, no other peer's.
    std::string portal_owner;
    // Empty before create_session succeeds and again once close_session starts; while it is empty,
    // shortcut signals are dropped.
    std::string session;
    std::vector<sdbus::Slot> signal_slots;
    // Filled by the signal handlers during whichever wait is dispatching the bus, so a key press
    // that arrives while another call awaits its reply is kept for wait_events.
    std::deque<ShortcutEdge> edges;
    std::optional<BoundShortcuts> changed;

    // The wake source the waits watch: a duplicate of the caller's, made on
    // the caller's executor when the caller names another descriptor.
    void use_wake_fd(int fd, const asio::any_io_executor& ex) {
        if (fd == wake_source) return;
        if (wake_fd) wake_fd->close();
        wake_fd.reset();
        wake_source = fd;
        if (fd < 0) return;
        const int copy = ::dup(fd);
        if (copy >= 0) wake_fd.emplace(ex, copy);
    }

    // Dispatches everything the connection has queued; false once it broke.
    bool process() {
        if (broken) return false;
        try {
            // Drains until nothing is left, because messages that sd-bus has already read from the
            // socket would not make the descriptor readable again; going to wait with some still
            // queued could stall them.
            while (connection->processPendingRequest()) {
            }
        } catch (const sdbus::Error& e) {
            log::info(kPortalLogTarget, "Linux shortcut portal connection lost: {}",
                      e.getMessage());
            broken = true;
        }
        return !broken;
    }
    static constexpr std::string_view kPortalLogTarget = "orvel_voice::hotkey_portal";

    // One wait: the bus turns readable (or writable when it has output
    // queued), the wake source turns readable (true), or the bus's own next
    // time-out or `deadline` passes.
    runtime::Task<bool> wait_once(std::optional<Clock::time_point> deadline, bool with_wake) {
        using namespace asio::experimental::awaitable_operators;
        auto ex = co_await asio::this_coro::executor;
        // Without a deadline the wait still ends after an hour. That returns false like other
        // non-wake endings, and the callers' loops simply process and wait again.
        Clock::time_point until = deadline.value_or(Clock::now() + 1h);
        bool want_write = false;
        if (!broken) {
            try {
                const auto poll = connection->getEventLoopPollData();
                want_write = (poll.events & POLLOUT) != 0;
                if (poll.timeout_usec != UINT64_MAX) {
                    // The bus gives its time-out as an absolute time on the monotonic clock, not
                    // as a duration. If it lies at 100 s and the caller's deadline at 130 s, the
                    // wait ends at 100 s, so that process() can let the bus expire its pending
                    // call on time.
                    const Clock::time_point bus_deadline{
                        std::chrono::microseconds(poll.timeout_usec)};
                    until = std::min(until, bus_deadline);
                }
            } catch (const sdbus::Error&) {
                broken = true;
            }
        }
        asio::steady_timer timer(ex, until);
        // Stands in for the bus when there is none to watch. The bus branch must stay pending
        // then, since returning would win the race below and make the callers spin.
        asio::steady_timer never(ex, Clock::time_point::max());
        auto bus_wait = [&]() -> runtime::Task<void> {
            if (broken || !bus_fd) {
                co_await never.async_wait(asio::use_awaitable);
                co_return;
            }
            co_await bus_fd->async_wait(want_write ? asio::posix::descriptor_base::wait_write
                                                   : asio::posix::descriptor_base::wait_read,
                                        asio::use_awaitable);
        };
        auto wake_wait = [&]() -> runtime::Task<bool> {
            if (!with_wake || !wake_fd) {
                // Same idea for the wake source: a branch with nothing to watch has to sleep until
                // it is cancelled.
                asio::steady_timer idle(ex, Clock::time_point::max());
                co_await idle.async_wait(asio::use_awaitable);
                co_return false;
            }
            co_await wake_fd->async_wait(asio::posix::descriptor_base::wait_read,
                                         asio::use_awaitable);
            co_return true;
        };
        try {
            // The first branch to finish cancels the other two. The index follows the order
            // written here, 0 for the bus, 1 for the wake source and 2 for the timer, so
            // reordering the operands would break the test that follows.
            auto outcome =
                co_await (bus_wait() || wake_wait() || timer.async_wait(asio::use_awaitable));
            co_return outcome.index() == 1 && std::get<1>(outcome);
        } catch (const boost::system::system_error&) {
            // A descriptor error: the next process() finds out what happened.
            co_return false;
        }
    }

    // Processes the bus until `done` holds or the deadline passes.
    runtime::Task<bool> pump_until(const std::function<bool()>& done, Clock::time_point deadline) {
        const auto outcome = co_await pump(done, deadline, {});
        co_return outcome == Pumped::Done;
    }

    // Processes the bus until `done` holds, the deadline (if any) passes, or
    // `abandon` (asked when the wake source turned readable) says so.
    runtime::Task<Pumped> pump(const std::function<bool()>& done,
                               std::optional<Clock::time_point> deadline,
                               const std::function<bool()>& abandon) {
        while (true) {
            // Runs before any check, so an answer already queued is seen even if the deadline
            // passed while this coroutine was suspended. For the same reason done() is asked
            // before broken: a reply that came in just before the connection failed still counts.
            process();
            if (done()) co_return Pumped::Done;
            if (broken) co_return Pumped::Broken;
            if (deadline && Clock::now() >= *deadline) co_return Pumped::TimedOut;
            const bool woke = co_await wait_once(deadline, static_cast<bool>(abandon));
            // An empty abandon is not called here: wait_once was then told to ignore the wake
            // source and returns false. If abandon declines, the loop keeps waiting.
            if (woke && abandon()) co_return Pumped::Abandoned;
        }
    }

    // Sends one message and pumps the bus until its reply or error is in. Signals that arrive
    // meanwhile are dispatched too, so the queues in State can grow during a call.
    runtime::Task<PortalResult<sdbus::MethodReply>> call(sdbus::MethodCall message,
                                                         sdbus::IProxy& proxy,
                                                         bool interface_probe = false) {
        // Held by shared_ptr because the callback may outlive this coroutine's frame.
        auto state = std::make_shared<CallState>();
        std::optional<sdbus::PendingAsyncCall> pending;
        try {
            pending = proxy.callMethod(
                message,
                [state, interface_probe](sdbus::MethodReply& reply, const sdbus::Error* error) {
                    state->done = true;
                    if (error)
                        state->error = error_of(*error, interface_probe);
                    else
                        state->reply = reply;
                },
                usec(kCallTimeout));
        } catch (const sdbus::Error& e) {
            co_return std::unexpected(error_of(e, interface_probe));
        }
        auto done = [state] { return state->done; };
        // Waits one second longer than the bus does, 11 s against 10 s, so that the bus's own
        // time-out error normally arrives first and is reported with its D-Bus name.
        const bool finished = co_await pump_until(done, Clock::now() + kCallTimeout + 1s);
        if (!finished) {
            // Drops the callback of a call that nobody waits for any more.
            if (pending && pending->isPending()) pending->cancel();
            co_return std::unexpected(other_error(broken ? "the session bus connection broke"
                                                         : "the portal did not answer"));
        }
        if (state->error) co_return std::unexpected(std::move(*state->error));
        co_return std::move(*state->reply);
    }

    // The portal derives a request's path from the caller's unique name and the handle token,
    // which lets the path be known before the call. Sender 1_42 and token orvel_ab give
    // /org/freedesktop/portal/desktop/request/1_42/orvel_ab.
    std::string request_path(const std::string& token) const {
        return fmt::format("{}/request/{}/{}", kDesktopPath, sender, token);
    }

    // Calls a portal method that answers through a Request object, and waits
    // for the request's Response. The match is added before the call, so an
    // early Response is never missed.
    runtime::Task<PortalResult<Response>> request(sdbus::MethodCall message,
                                                  const std::string& token, Waiting waiting) {
        auto response = std::make_shared<std::optional<Response>>();
        auto on_response = [response, owner = portal_owner](sdbus::Message& m) {
            try {
                // Only the portal's unique name may answer. It comes from check_interface, so that
                // has to succeed before the first request.
                if (m.getSender() != owner) return;
                Response r;
                m >> r.code >> r.results;
                *response = std::move(r);
            } catch (const sdbus::Error& e) {
                *response = Response{2, {}};
            }
        };
        // Local on purpose: the matches end with this coroutine, on success and on each error
        // path.
        std::vector<sdbus::Slot> slots;
        const std::string expected = request_path(token);
        try {
            slots.push_back(connection->addMatch(
                signal_rule(portal_owner, expected, "org.freedesktop.portal.Request", "Response"),
                on_response));
        } catch (const sdbus::Error& e) {
            co_return std::unexpected(error_of(e));
        }
        auto reply = co_await call(std::move(message), *desktop);
        if (!reply) co_return std::unexpected(std::move(reply.error()));
        std::string handle_path;
        try {
            sdbus::ObjectPath handle;
            *reply >> handle;
            handle_path = handle;
            // A portal may return a handle other than the predicted one; its Response is then
            // awaited on that path as well, through the same handler.
            if (handle != expected)
                slots.push_back(connection->addMatch(
                    signal_rule(portal_owner, handle, "org.freedesktop.portal.Request", "Response"),
                    on_response));
        } catch (const sdbus::Error& e) {
            co_return std::unexpected(error_of(e));
        }
        auto done = [response] { return response->has_value(); };
        std::optional<Clock::time_point> deadline;
        // The time starts after the method call has returned, so the up to 11 s spent in call() do
        // not shorten it.
        if (waiting.timeout) deadline = Clock::now() + *waiting.timeout;
        const Pumped outcome = co_await pump(done, deadline, waiting.abandon);
        if (outcome == Pumped::Abandoned) {
            // Closing happens while the request still exists on the portal's side, and is itself a
            // call that can take until the call time-out.
            co_await close_request(handle_path.empty() ? expected : handle_path);
            co_return std::unexpected(other_error("the request was abandoned"));
        }
        if (outcome != Pumped::Done)
            co_return std::unexpected(other_error(outcome == Pumped::Broken
                                                      ? "the session bus connection broke"
                                                      : "the portal request got no response"));
        co_return std::move(**response);
    }

    // Withdraws a request (the desktop closes a dialog it shows for it);
    // errors are ignored, the request may have ended already.
    runtime::Task<void> close_request(const std::string& path) {
        try {
            auto proxy = sdbus::createProxy(*connection, kDesktopName, path);
            auto message = proxy->createMethodCall("org.freedesktop.portal.Request", "Close");
            (void)co_await call(std::move(message), *proxy);
        } catch (const sdbus::Error&) {
        }
    }
};

GlobalShortcutsPortal::GlobalShortcutsPortal(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

GlobalShortcutsPortal::~GlobalShortcutsPortal() {
    // Slots go before the connection they belong to.
    state_->signal_slots.clear();
    // The proxy and the descriptor copies also go while the connection still exists. Nothing is
    // sent to the portal here; ending the session in an orderly way takes close_session
    // beforehand.
    state_->desktop.reset();
    if (state_->bus_fd) state_->bus_fd->close();
    if (state_->wake_fd) state_->wake_fd->close();
}

const std::string& GlobalShortcutsPortal::session_handle() const {
    // Refers to the live field, so the text changes with create_session and close_session, and the
    // reference must not outlive this object.
    return state_->session;
}

runtime::Task<PortalResult<std::unique_ptr<GlobalShortcutsPortal>>>
GlobalShortcutsPortal::connect() {
    // Connecting says hello to the bus and waits for its answer: off the io threads.
    auto open = []() -> PortalResult<std::pair<std::unique_ptr<State>, int>> {
        auto state = std::make_unique<State>();
        try {
            state->connection = sdbus::createSessionBusConnection();
            state->desktop = sdbus::createProxy(*state->connection, kDesktopName, kDesktopPath);
            std::string name = state->connection->getUniqueName();
            // Turns the unique name into the form used in request paths: ":1.42" loses its colon
            // and becomes "1_42".
            if (name.starts_with(':')) name.erase(0, 1);
            for (char& c : name)
                if (c == '.') c = '_';
            state->sender = std::move(name);
            const int fd = ::dup(state->connection->getEventLoopPollData().fd);
            if (fd < 0) return std::unexpected(other_error("no descriptor for the session bus"));
            return std::pair{std::move(state), fd};
        } catch (const sdbus::Error& e) {
            return std::unexpected(
                other_error(e.getMessage().empty() ? e.getName() : e.getMessage()));
        }
    };
    auto opened = co_await runtime::blocking(std::move(open));
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    auto [state, fd] = std::move(*opened);
    // The descriptor waits on the caller's executor.
    auto ex = co_await asio::this_coro::executor;
    // Done here and not in the blocking part, because the executor belongs to the calling
    // coroutine.
    state->bus_fd.emplace(ex, fd);
    co_return std::unique_ptr<GlobalShortcutsPortal>(new GlobalShortcutsPortal(std::move(state)));
}

runtime::Task<PortalResult<void>> GlobalShortcutsPortal::register_host_app(std::string app_id,
                                                                           bool& absent_registry) {
    absent_registry = false;
    State& s = *state_;
    sdbus::MethodCall message;
    try {
        message = s.desktop->createMethodCall("org.freedesktop.host.portal.Registry", "Register");
        message << app_id << Options{};
    } catch (const sdbus::Error& e) {
        co_return std::unexpected(error_of(e));
    }
    auto reply = co_await s.call(std::move(message), *s.desktop);
    if (reply) co_return PortalResult<void>{};
    const std::string& text = reply.error().text;
    // The portal runs but has no registry: nothing to register.
    const bool no_registry = reply.error().kind == PortalError::Kind::NotFound &&
                             (text.starts_with("org.freedesktop.DBus.Error.UnknownMethod") ||
                              text.starts_with("org.freedesktop.DBus.Error.UnknownInterface") ||
                              text.starts_with("org.freedesktop.DBus.Error.UnknownObject"));
    if (no_registry) {
        absent_registry = true;
        co_return PortalResult<void>{};
    }
    co_return std::unexpected(std::move(reply.error()));
}

runtime::Task<PortalResult<void>> GlobalShortcutsPortal::check_interface() {
    State& s = *state_;
    sdbus::MethodCall message;
    try {
        message = s.desktop->createMethodCall("org.freedesktop.DBus.Properties", "Get");
        message << std::string(kShortcutsInterface) << std::string("version");
    } catch (const sdbus::Error& e) {
        co_return std::unexpected(error_of(e, true));
    }
    // The version itself is not read; a reply without an error is proof enough that the interface
    // exists.
    auto reply = co_await s.call(std::move(message), *s.desktop, true);
    if (!reply) co_return std::unexpected(std::move(reply.error()));

    std::unique_ptr<sdbus::IProxy> bus;
    sdbus::MethodCall owner_query;
    try {
        bus = sdbus::createProxy(*s.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        owner_query = bus->createMethodCall("org.freedesktop.DBus", "GetNameOwner");
        owner_query << std::string(kDesktopName);
    } catch (const sdbus::Error& e) {
        co_return std::unexpected(error_of(e));
    }
    // Asked after the probe because a call to a well-known name can make the bus start its
    // service, whereas GetNameOwner starts nothing. Once the probe was answered, the name has an
    // owner to report.
    auto owner = co_await s.call(std::move(owner_query), *bus);
    if (!owner) co_return std::unexpected(std::move(owner.error()));
    try {
        *owner >> s.portal_owner;
    } catch (const sdbus::Error& e) {
        co_return std::unexpected(error_of(e));
    }
    co_return PortalResult<void>{};
}

runtime::Task<PortalResult<void>> GlobalShortcutsPortal::subscribe() {
    State& s = *state_;
    // Signals of other (older) sessions, or from a peer that is not the
    // portal, are not ours to act on.
    auto ours = [&s](sdbus::Message& m, sdbus::ObjectPath& session) {
        if (m.getSender() != s.portal_owner) return false;
        m >> session;
        return !s.session.empty() && session == s.session;
    };
    auto edge_handler = [&s, ours](bool released) {
        return [&s, ours, released](sdbus::Message& m) {
            try {
                sdbus::ObjectPath session;
                if (!ours(m, session)) return;
                std::string id;
                std::uint64_t timestamp = 0;
                m >> id >> timestamp;
                s.edges.push_back(ShortcutEdge{std::move(id), released});
            } catch (const sdbus::Error&) {
            }
        };
    };
    auto changed_handler = [&s, ours](sdbus::Message& m) {
        try {
            sdbus::ObjectPath session;
            if (!ours(m, session)) return;
            std::vector<ShortcutStruct> shortcuts;
            m >> shortcuts;
            // Replaces an announcement that was not yet fetched, since each one carries the whole
            // list and only the latest matters.
            s.changed = bound_of(std::move(shortcuts));
        } catch (const sdbus::Error&) {
        }
    };
    try {
        std::vector<std::pair<const char*, std::function<void(sdbus::Message&)>>> handlers;
        handlers.emplace_back("Activated", edge_handler(false));
        handlers.emplace_back("Deactivated", edge_handler(true));
        handlers.emplace_back("ShortcutsChanged", changed_handler);
        for (auto& [member, handler] : handlers) {
            auto rule = signal_rule(s.portal_owner, kDesktopPath, kShortcutsInterface, member);
            auto add = [&s, rule, h = std::move(handler)]() mutable {
                return s.connection->addMatch(rule, std::move(h));
            };
            // Adding a match waits for the bus, so it runs off the io threads. Each one is awaited
            // before the next, which keeps the connection in one thread's use at a time.
            auto slot = co_await runtime::blocking(std::move(add));
            // Keeps the match alive; destroying a slot removes its match.
            s.signal_slots.push_back(std::move(slot));
        }
    } catch (const sdbus::Error& e) {
        co_return std::unexpected(error_of(e));
    }
    co_return PortalResult<void>{};
}

runtime::Task<PortalResult<std::string>> GlobalShortcutsPortal::create_session(
    std::string session_token, const std::vector<ShortcutRequest>& specs) {
    State& s = *state_;
    const std::string token = new_token();
    sdbus::MethodCall message;
    try {
        message = s.desktop->createMethodCall(kShortcutsInterface, "CreateSession");
        Options options;
        options.emplace("handle_token", sdbus::Variant(token));
        options.emplace("session_handle_token", sdbus::Variant(std::move(session_token)));
        options.emplace("shortcuts", sdbus::Variant(shortcut_structs(specs)));
        message << options;
    } catch (const sdbus::Error& e) {
        co_return std::unexpected(error_of(e));
    }
    Waiting waiting{kSessionResponseTimeout, {}};
    auto response = co_await s.request(std::move(message), token, std::move(waiting));
    if (!response) co_return std::unexpected(std::move(response.error()));
    auto ok = succeeded(std::move(*response));
    if (!ok) co_return std::unexpected(std::move(ok.error()));
    try {
        auto it = ok->results.find("session_handle");
        if (it == ok->results.end())
            co_return std::unexpected(other_error("the portal gave no session handle"));
        // The handle may come as a plain string or as an object path. Any other type makes get
        // throw, and the catch below turns that into an error.
        if (it->second.containsValueOfType<std::string>())
            s.session = it->second.get<std::string>();
        else
            s.session = it->second.get<sdbus::ObjectPath>();
    } catch (const sdbus::Error& e) {
        co_return std::unexpected(error_of(e));
    }
    co_return s.session;
}

runtime::Task<PortalResult<BoundShortcuts>> GlobalShortcutsPortal::list_shortcuts() {
    State& s = *state_;
    const std::string token = new_token();
    sdbus::MethodCall message;
    try {
        message = s.desktop->createMethodCall(kShortcutsInterface, "ListShortcuts");
        Options options;
        options.emplace("handle_token", sdbus::Variant(token));
        message << sdbus::ObjectPath(s.session) << options;
    } catch (const sdbus::Error& e) {
        co_return std::unexpected(error_of(e));
    }
    Waiting waiting{kSessionResponseTimeout, {}};
    auto response = co_await s.request(std::move(message), token, std::move(waiting));
    if (!response) co_return std::unexpected(std::move(response.error()));
    auto ok = succeeded(std::move(*response));
    if (!ok) co_return std::unexpected(std::move(ok.error()));
    try {
        // A successful answer without a list gives an empty result, so callers cannot tell it from
        // a session with no shortcuts.
        co_return shortcuts_in(ok->results).value_or(BoundShortcuts{});
    } catch (const sdbus::Error& e) {
        co_return std::unexpected(error_of(e));
    }
}

runtime::Task<PortalResult<BindAnswer>> GlobalShortcutsPortal::bind_shortcuts(
    std::vector<ShortcutRequest> specs, int wake_fd, std::function<bool()> abandon) {
    State& s = *state_;
    // Set before the request, because the wait for the Response watches this descriptor. Abandon
    // is asked only in that wait, not while the method call itself is pending.
    s.use_wake_fd(wake_fd, co_await asio::this_coro::executor);
    const std::string token = new_token();
    sdbus::MethodCall message;
    try {
        message = s.desktop->createMethodCall(kShortcutsInterface, "BindShortcuts");
        Options options;
        options.emplace("handle_token", sdbus::Variant(token));
        message << sdbus::ObjectPath(s.session) << shortcut_structs(specs) << std::string()
                << options;
    } catch (const sdbus::Error& e) {
        co_return std::unexpected(error_of(e));
    }
    // The desktop may ask the user first: no time limit on the answer.
    Waiting waiting{std::nullopt, std::move(abandon)};
    auto response = co_await s.request(std::move(message), token, std::move(waiting));
    if (!response) co_return std::unexpected(std::move(response.error()));
    try {
        // Looks for the list before the code, since succeeded() would refuse a bind that worked.
        // Code 2 with a list gives a BindAnswer whose response is 2; code 1 without one ends as
        // Cancelled; code 0 without one gives an empty answer.
        if (auto shortcuts = shortcuts_in(response->results))
            co_return BindAnswer{std::move(*shortcuts), response->code};
    } catch (const sdbus::Error& e) {
        co_return std::unexpected(error_of(e));
    }
    auto ok = succeeded(std::move(*response));
    if (!ok) co_return std::unexpected(std::move(ok.error()));
    co_return BindAnswer{};
}

runtime::Task<bool> GlobalShortcutsPortal::wait_events(int wake_fd, PortalEvents& events) {
    State& s = *state_;
    s.use_wake_fd(wake_fd, co_await asio::this_coro::executor);
    while (true) {
        s.process();
        // Checked before waiting, so signals queued during earlier calls are delivered at once,
        // and they win over a wake that is pending at the same time.
        if (!s.edges.empty() || s.changed) {
            // Appends, so entries the caller left in events stay ahead of the new ones;
            // events.changed is overwritten only when a newer list arrived.
            for (auto& e : s.edges) events.edges.push_back(std::move(e));
            s.edges.clear();
            if (s.changed) events.changed = std::exchange(s.changed, std::nullopt);
            co_return true;
        }
        // Once the connection is broken only the wake source can end this loop, so the caller
        // needs a valid descriptor to get out. Nothing here reads from that descriptor; clearing
        // it is up to the caller.
        const bool woke = co_await s.wait_once(std::nullopt, true);
        if (woke) co_return false;
    }
}

runtime::Task<void> GlobalShortcutsPortal::close_session() {
    State& s = *state_;
    if (s.session.empty() || s.broken) co_return;
    // Emptied before the call, so signals that still arrive while the close is pending are
    // ignored, and a second close_session returns at once.
    const std::string session = std::exchange(s.session, std::string());
    try {
        auto proxy = sdbus::createProxy(*s.connection, kDesktopName, session);
        auto message = proxy->createMethodCall("org.freedesktop.portal.Session", "Close");
        auto reply = co_await s.call(std::move(message), *proxy);
        if (!reply)
            log::info(State::kPortalLogTarget, "Linux shortcut portal session close failed: {}",
                      reply.error().text);
    } catch (const sdbus::Error& e) {
        log::info(State::kPortalLogTarget, "Linux shortcut portal session close failed: {}",
                  e.getMessage());
    }
}

}  // namespace orvel::hotkey
