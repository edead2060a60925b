/*
 * Talks to the desktop portal over one sd-bus connection to open a keyboard session, hand out its
 * EIS socket and send keysyms. RemoteDesktopProxy::connect finds the portal's owner and registers
 * the app; open_session_blocking then runs CreateSession, SelectDevices and Start in that order
 * through portal_request, which pairs a method call with its later Response signal. The resulting
 * PortalSession keeps a bare pointer to the proxy, so the proxy has to outlive it. Signals reach
 * their callbacks only while sd_bus_process runs on this connection, which happens in
 * portal_request's wait loop and in PortalSession::ended. The restore token is read from disk
 * before SelectDevices and written back after a successful Start.
 */
#include "injection/remote_desktop.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "common/text.hpp"
#include "hotkey/desktop_file.hpp"
#include "log/log.hpp"

namespace orvel::injection::libei {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
// Microseconds, so 30 seconds. It bounds the direct reply to a method call, not the wait for a
// Response signal, which may last as long as a dialog stays open.
constexpr std::uint64_t kCallTimeoutUs = 30'000'000;

// Takes both conventions used here: sd-bus returns a negative errno and libc sets a positive one,
// so -2 and 2 give the same text.
std::string errno_text(int r) {
    return std::strerror(r < 0 ? -r : r);
}

// Prefers the bus error's message, then its name, and falls back to the errno text. The last case
// covers local failures, where sd-bus may have filled in no error at all.
std::string bus_error_text(const sd_bus_error& e, int r) {
    if (e.message && *e.message) return std::string(e.message);
    if (e.name) return std::string(e.name);
    return errno_text(r);
}

struct BusErrorGuard {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~BusErrorGuard() { sd_bus_error_free(&e); }
};

struct MessagePtr {
    sd_bus_message* m = nullptr;
    ~MessagePtr() { sd_bus_message_unref(m); }
};

// Dropping the slot removes the match, after which sd-bus no longer calls the handler. A slot must
// therefore go before the userdata its handler writes to.
struct SlotPtr {
    sd_bus_slot* s = nullptr;
    ~SlotPtr() { sd_bus_slot_unref(s); }
    void reset() {
        sd_bus_slot_unref(s);
        s = nullptr;
    }
};

// The counter keeps tokens distinct within the process even if the random parts coincide. A token
// becomes the last element of an object path, so it holds only letters, digits and an underscore,
// as in orvel3_512.
std::string random_token() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return "orvel" + std::to_string(++counter) + "_" + std::to_string(rd() % 1000000000u);
}

// The options the program sends: strings and unsigned numbers.
struct Options {
    std::map<std::string, std::string> strings;
    std::map<std::string, std::uint32_t> numbers;
};

// Appends one a{sv} argument. With no entries it still writes an empty array, which the method
// signatures need in that position. Returns a negative errno at the first append that fails.
int append_options(sd_bus_message* m, const Options& options) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r < 0) return r;
    for (const auto& [k, v] : options.strings)
        if ((r = sd_bus_message_append(m, "{sv}", k.c_str(), "s", v.c_str())) < 0) return r;
    for (const auto& [k, v] : options.numbers)
        if ((r = sd_bus_message_append(m, "{sv}", k.c_str(), "u", v)) < 0) return r;
    return sd_bus_message_close_container(m);
}

// String values of an a{sv}; others are skipped.
int read_string_results(sd_bus_message* m, std::map<std::string, std::string>& out) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // Entering an entry returns 0 at the end of the array and a negative errno on a malformed
    // message; the check after the loop tells the two apart.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
        const char* contents = nullptr;
        if ((r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) return r;
        // For a variant, contents is the signature of the value inside. Strings and object paths
        // both read as a char pointer, so they share this branch; a restore_token of type s is
        // kept, while a number of type u is skipped.
        if (contents && (std::strcmp(contents, "s") == 0 || std::strcmp(contents, "o") == 0)) {
            const char* s = nullptr;
            if ((r = sd_bus_message_read(m, "v", contents, &s)) < 0) return r;
            // Both pointers refer to memory inside the message, so key and value are copied here
            // to outlive it.
            out[key] = s;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// The code starts at 2, a failure, so a Response that was never filled in cannot pass for success,
// which is 0.
struct Response {
    std::uint32_t code = 2;
    std::map<std::string, std::string> results;
};

// Shared between portal_request, which owns it on its stack, and on_response, which gets its
// address as userdata. arrived ends the wait loop, and decode_error is looked at before the
// response is used.
struct PendingResponse {
    std::string owner;
    bool arrived = false;
    std::string decode_error;
    Response response;
};

int on_response(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<PendingResponse*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    // Anyone on the bus may emit a signal on any path: only the portal counts.
    if (!sender || pending->owner != sender) return 0;
    std::uint32_t code = 0;
    int r = sd_bus_message_read(m, "u", &code);
    if (r >= 0) r = read_string_results(m, pending->response.results);
    if (r < 0) pending->decode_error = "cannot read the portal's Response: " + errno_text(r);
    pending->response.code = code;
    // Set even when decoding failed; otherwise the wait loop would go on for a signal that has
    // already been consumed.
    pending->arrived = true;
    return 0;
}

// Predicts the request's object path from the connection's unique name and the token: the leading
// colon is dropped and dots become underscores. With the name :1.42 and the token orvel3_512 the
// path ends in /request/1_42/orvel3_512. Knowing it beforehand lets the caller subscribe before it
// makes the call.
std::string request_path_for(sd_bus* bus, const std::string& token) {
    const char* unique = nullptr;
    sd_bus_get_unique_name(bus, &unique);
    std::string sender = unique ? unique + 1 : "";
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

void close_request(sd_bus* bus, const std::string& path) {
    BusErrorGuard err;
    sd_bus_call_method(bus, kPortalName, path.c_str(), kRequest, "Close", &err.e, nullptr, "");
}

// One portal request: subscribe to the Response first, call, then wait for
// the Response (or the cancellation, which closes the request).
template <class Append>
PortalResult<Response> portal_request(RemoteDesktopProxy& proxy, const char* method,
                                      Append&& append, const runtime::CancellationToken& cancel) {
    sd_bus* bus = proxy.bus();
    const std::string token = random_token();
    std::string path = request_path_for(bus, token);
    // Declared before slot, so it is destroyed after it: on every return the match is gone before
    // the object its handler writes to.
    PendingResponse pending;
    pending.owner = proxy.portal_owner();
    SlotPtr slot;
    // The match has to be in place before the call goes out, since a quick portal could send its
    // Response before a later subscription took effect, and the loop below would then wait for a
    // signal already missed. It names no sender, so on_response does that check.
    int r = sd_bus_match_signal(bus, &slot.s, nullptr, path.c_str(), kRequest, "Response",
                                on_response, &pending);
    if (r < 0)
        return std::unexpected("cannot subscribe to the portal's Response: " + errno_text(r));

    MessagePtr call;
    r = sd_bus_message_new_method_call(bus, &call.m, kPortalName, kPortalPath, kRemoteDesktop,
                                       method);
    // The callback appends the method's arguments in signature order and must pass this same token
    // as handle_token, because the subscribed path was built from it.
    if (r >= 0) r = append(call.m, token);
    if (r < 0) return std::unexpected("cannot build the request: " + errno_text(r));
    BusErrorGuard err;
    MessagePtr reply;
    // The reply carries only the request's handle. The outcome comes later as the Response signal;
    // signals that arrive during this call are queued until sd_bus_process runs.
    r = sd_bus_call(bus, call.m, kCallTimeoutUs, &err.e, &reply.m);
    if (r < 0) return std::unexpected(bus_error_text(err.e, r));
    const char* handle = nullptr;
    if ((r = sd_bus_message_read(reply.m, "o", &handle)) < 0)
        return std::unexpected("cannot read the request handle: " + errno_text(r));
    if (handle && path != handle && !pending.arrived) {
        // An older portal picks its own path: follow it.
        path = handle;
        slot.reset();
        r = sd_bus_match_signal(bus, &slot.s, nullptr, path.c_str(), kRequest, "Response",
                                on_response, &pending);
        if (r < 0)
            return std::unexpected("cannot subscribe to the portal's Response: " + errno_text(r));
    }
    // A positive result from sd_bus_process means work was done, so it is called again at once to
    // drain the queue. Only an idle bus waits, for at most 100 ms, so a cancellation is noticed
    // about a tenth of a second later at the latest. There is no overall time limit, since the
    // user may take long to answer.
    while (!pending.arrived) {
        if (cancel.is_cancelled()) {
            close_request(bus, path);
            return std::unexpected(std::string("cancelled"));
        }
        r = sd_bus_process(bus, nullptr);
        if (r < 0) return std::unexpected("Response not received: " + errno_text(r));
        if (r > 0) continue;
        r = sd_bus_wait(bus, 100'000);
        if (r < 0) return std::unexpected("Response not received: " + errno_text(r));
    }
    if (!pending.decode_error.empty()) return std::unexpected(pending.decode_error);
    return pending.response;
}

// Meant for non-zero codes only; callers test for 0 first. Code 1 gets its own wording, and any
// other, such as 2, is reported by number.
std::string response_failure(std::uint32_t code) {
    if (code == 1) return "the request was cancelled (response code 1)";
    return "the request failed (response code " + std::to_string(code) + ")";
}

// Runs once the session exists and before Start. A restore token goes in only when given, so the
// caller can repeat the call without one.
PortalResult<> select_devices(RemoteDesktopProxy& proxy, const std::string& session,
                              const std::optional<std::string>& restore,
                              const runtime::CancellationToken& cancel) {
    auto append = [&](sd_bus_message* m, const std::string& token) {
        int r = sd_bus_message_append(m, "o", session.c_str());
        if (r < 0) return r;
        Options options;
        options.strings["handle_token"] = token;
        if (restore) options.strings["restore_token"] = *restore;
        options.numbers["types"] = 1;         // keyboard only
        options.numbers["persist_mode"] = 2;  // until the user revokes it
        return append_options(m, options);
    };
    auto response = portal_request(proxy, "SelectDevices", append, cancel);
    if (!response) return std::unexpected(response.error());
    // A refused selection is a failure, not a session without devices.
    if (response->code != 0) return std::unexpected(response_failure(response->code));
    return {};
}

// An empty HOME counts as unset, and the home directory then comes from the user's passwd entry.
std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

}  // namespace

namespace {

// Asks the bus daemon for the unique name behind the portal's well-known name. Signals carry the
// unique name as their sender, so this is the value the handlers compare with.
PortalResult<std::string> name_owner(sd_bus* bus) {
    BusErrorGuard err;
    MessagePtr reply;
    int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetNameOwner", &err.e, &reply.m, "s",
                               kPortalName);
    const char* owner = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply.m, "s", &owner);
    if (r < 0 || !owner) return std::unexpected(bus_error_text(err.e, r));
    return std::string(owner);
}

}  // namespace

namespace {

// xdg-desktop-portal 1.19 and later know a program outside a sandbox only by
// the app id its connection registers; a desktop's stored consent is kept
// per app id. Older portals have no registry; a refusal (no desktop file
// yet) leaves the connection unregistered, as older portals see every host
// program.
void register_host_app(sd_bus* bus) {
    BusErrorGuard err;
    MessagePtr call;
    int r = sd_bus_message_new_method_call(bus, &call.m, kPortalName, kPortalPath,
                                           "org.freedesktop.host.portal.Registry", "Register");
    const std::string app_id(hotkey::kAppId);
    if (r >= 0) r = sd_bus_message_append(call.m, "s", app_id.c_str());
    if (r >= 0) r = append_options(call.m, {});
    if (r < 0) return;
    r = sd_bus_call(bus, call.m, kCallTimeoutUs, &err.e, nullptr);
    // An unknown method, interface or object just means that the portal has no registry, so it
    // passes silently; other refusals go to the debug log. Neither stops the connection from being
    // used.
    if (r < 0 &&
        !sd_bus_error_has_names(&err.e, SD_BUS_ERROR_UNKNOWN_METHOD, SD_BUS_ERROR_UNKNOWN_INTERFACE,
                                SD_BUS_ERROR_UNKNOWN_OBJECT))
        log::debug(kLibeiLog, "Linux libei: the portal did not register {}: {}", app_id,
                   bus_error_text(err.e, r));
}

}  // namespace

PortalResult<std::unique_ptr<RemoteDesktopProxy>> RemoteDesktopProxy::connect() {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) return std::unexpected("cannot connect to the session bus: " + errno_text(r));
    auto owner = name_owner(bus);
    if (!owner) {
        // Not running yet: the bus starts it on request.
        BusErrorGuard err;
        r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "StartServiceByName", &err.e, nullptr, "su",
                               kPortalName, 0u);
        if (r >= 0) owner = name_owner(bus);
        if (!owner) {
            const std::string why = r < 0 ? bus_error_text(err.e, r) : owner.error();
            // No proxy owns the connection yet, so this error path has to release it itself.
            sd_bus_flush_close_unref(bus);
            return std::unexpected(why);
        }
    }
    // Done before the proxy is handed out, so the registration precedes the first RemoteDesktop
    // call on this connection.
    register_host_app(bus);
    return std::unique_ptr<RemoteDesktopProxy>(new RemoteDesktopProxy(bus, std::move(*owner)));
}

RemoteDesktopProxy::~RemoteDesktopProxy() {
    sd_bus_flush_close_unref(bus_);
}

// Lives on the heap because its address is the match's userdata: moving a PortalSession moves only
// the pointer, and the handler still writes to the right object.
struct PortalSession::Watch {
    std::string owner;
    bool closed = false;
    SlotPtr slot;
};

namespace {

int on_session_closed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* watch = static_cast<PortalSession::Watch*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    if (sender && watch->owner == sender) watch->closed = true;
    return 0;
}

}  // namespace

PortalSession::PortalSession(RemoteDesktopProxy& proxy, std::string handle)
    : proxy_(&proxy), handle_(std::move(handle)), watch_(std::make_unique<Watch>()) {
    watch_->owner = proxy.portal_owner();
    // Without the match the session's end shows only at its next failed call.
    (void)sd_bus_match_signal(proxy.bus(), &watch_->slot.s, nullptr, handle_.c_str(),
                              "org.freedesktop.portal.Session", "Closed", on_session_closed,
                              watch_.get());
}

// The moved-from session gets open_ = false, so its destructor does not close the session that the
// new object now holds.
PortalSession::PortalSession(PortalSession&& o) noexcept
    : proxy_(o.proxy_),
      handle_(std::move(o.handle_)),
      open_(std::exchange(o.open_, false)),
      watch_(std::move(o.watch_)) {}

PortalSession::~PortalSession() {
    if (open_) (void)close();
}

// Dispatches everything already queued, which lets on_session_closed set the flag, and stops at 0
// instead of waiting. A moved-from or closed session, a bus error and a lost connection all count
// as ended.
bool PortalSession::ended() {
    if (!open_ || !watch_) return true;
    sd_bus* bus = proxy_->bus();
    if (sd_bus_is_open(bus) <= 0) return true;
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return true;
        if (r == 0) break;
    }
    return watch_->closed || sd_bus_is_open(bus) <= 0;
}

PortalResult<> PortalSession::close() {
    if (!open_) return {};
    // Cleared before the call, so a second close(), or the destructor after a failed one, sends
    // nothing more.
    open_ = false;
    BusErrorGuard err;
    const int r =
        sd_bus_call_method(proxy_->bus(), kPortalName, handle_.c_str(),
                           "org.freedesktop.portal.Session", "Close", &err.e, nullptr, "");
    if (r < 0) return std::unexpected(bus_error_text(err.e, r));
    return {};
}

PortalResult<PortalSession> open_session_blocking(RemoteDesktopProxy& proxy,
                                                  const runtime::CancellationToken& cancel,
                                                  std::uint32_t* start_code) {
    auto create = [&](sd_bus_message* m, const std::string& token) {
        Options options;
        options.strings["handle_token"] = token;
        options.strings["session_handle_token"] = random_token();
        return append_options(m, options);
    };
    auto created = portal_request(proxy, "CreateSession", create, cancel);
    if (!created) return std::unexpected("RemoteDesktop create_session: " + created.error());
    auto it = created->results.find("session_handle");
    if (created->code != 0 || it == created->results.end())
        return std::unexpected("RemoteDesktop create_session: " +
                               (created->code != 0 ? response_failure(created->code)
                                                   : std::string("no session handle")));
    // From here on each early return destroys this object, which closes the half-made session on
    // the portal.
    PortalSession session(proxy, it->second);

    const auto token = load_restore_token();
    auto selected = select_devices(proxy, session.handle(), token, cancel);
    // A stored token may be the reason for the failure, so the selection is tried once more
    // without it on the same session. With no token, or after a cancellation, the first error
    // stands.
    if (!selected && token && !cancel.is_cancelled()) {
        log::info(kLibeiLog, "Linux libei: restore token rejected; asking again");
        selected = select_devices(proxy, session.handle(), std::nullopt, cancel);
    }
    if (!selected) return std::unexpected("RemoteDesktop select_devices: " + selected.error());

    auto start = [&](sd_bus_message* m, const std::string& handle_token) {
        int r = sd_bus_message_append(m, "os", session.handle().c_str(), "");
        if (r < 0) return r;
        Options options;
        options.strings["handle_token"] = handle_token;
        return append_options(m, options);
    };
    auto started = portal_request(proxy, "Start", start, cancel);
    if (!started)
        return std::unexpected("RemoteDesktop start (allow remote interaction?): " +
                               started.error());
    // Written before the code is judged, so the caller can tell a refusal (1) from other failures.
    // It stays untouched when an earlier step failed or Start gave no answer.
    if (start_code) *start_code = started->code;
    if (started->code != 0)
        return std::unexpected("RemoteDesktop start response: " + response_failure(started->code));
    // A token in the results replaces the stored one; without it the file stays as it was.
    if (auto t = started->results.find("restore_token"); t != started->results.end())
        save_restore_token(t->second);
    return session;
}

PortalResult<int> connect_to_eis_blocking(const PortalSession& session) {
    BusErrorGuard err;
    MessagePtr reply;
    MessagePtr call;
    sd_bus* bus = session.proxy().bus();
    int r = sd_bus_message_new_method_call(bus, &call.m, kPortalName, kPortalPath, kRemoteDesktop,
                                           "ConnectToEIS");
    if (r >= 0) r = sd_bus_message_append(call.m, "o", session.handle().c_str());
    if (r >= 0) r = append_options(call.m, {});
    if (r < 0) return std::unexpected(errno_text(r));
    r = sd_bus_call(bus, call.m, kCallTimeoutUs, &err.e, &reply.m);
    if (r < 0) return std::unexpected(bus_error_text(err.e, r));
    int fd = -1;
    if ((r = sd_bus_message_read(reply.m, "h", &fd)) < 0) return std::unexpected(errno_text(r));
    // The reply owns its descriptor: keep a copy of our own.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return std::unexpected(errno_text(errno));
    return own;
}

// Sends one half of a key stroke: state 1 presses and 0 releases, so a full stroke takes two
// calls. The arguments go in the order session, options, keysym, state.
PortalResult<> notify_keysym_state_blocking(const PortalSession& session, std::int32_t keysym,
                                            std::uint32_t state) {
    BusErrorGuard err;
    MessagePtr call;
    MessagePtr reply;
    sd_bus* bus = session.proxy().bus();
    int r = sd_bus_message_new_method_call(bus, &call.m, kPortalName, kPortalPath, kRemoteDesktop,
                                           "NotifyKeyboardKeysym");
    if (r >= 0) r = sd_bus_message_append(call.m, "o", session.handle().c_str());
    if (r >= 0) r = append_options(call.m, {});
    if (r >= 0) r = sd_bus_message_append(call.m, "iu", keysym, state);
    if (r < 0) return std::unexpected(errno_text(r));
    r = sd_bus_call(bus, call.m, kCallTimeoutUs, &err.e, &reply.m);
    if (r < 0) return std::unexpected(bus_error_text(err.e, r));
    return {};
}

std::optional<std::filesystem::path> restore_token_path() {
    std::filesystem::path base;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // A relative value is ignored: with XDG_DATA_HOME set to data, the path falls back to
    // .local/share under the home directory.
    if (data_home && *data_home && std::filesystem::path(data_home).is_absolute()) {
        base = data_home;
    } else {
        auto home = home_dir();
        if (!home) return std::nullopt;
        base = *home / ".local/share";
    }
    return base / "orvel" / "linux-remote-desktop.restore-token";
}

// A missing, blank or non-UTF-8 file counts as no token. D-Bus strings must be UTF-8, so other
// bytes could not be sent anyway. Surrounding whitespace, such as a final newline, is trimmed.
std::optional<std::string> load_restore_token() {
    const auto path = restore_token_path();
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string content = ss.str();
    if (!text::is_valid_utf8(content)) return std::nullopt;
    const auto trimmed = text::trim(content);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

void save_restore_token(const std::string& token) {
    const auto path = restore_token_path();
    if (!path) return;
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    // The token grants input into the user's session: never readable by
    // others, and never seen half-written.
    std::string tmp = path->string() + ".tmp-XXXXXX";
    // The temporary file sits in the target's own directory, so the rename below stays within one
    // file system and replaces the old token in one step. If the directory could not be created,
    // it is this call that fails and gets logged.
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        log::warn(kLibeiLog, "Linux libei: failed to open restore token file: {}",
                  errno_text(errno));
        return;
    }
    ::fchmod(fd, 0600);
    std::size_t written = 0;
    // write may take only part of the data, so the loop continues from the count reached and
    // retries after an interrupting signal.
    while (written < token.size()) {
        const ssize_t n = ::write(fd, token.data() + written, token.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        written += static_cast<std::size_t>(n);
    }
    const int write_errno = errno;
    const bool ok = written == token.size() && ::fsync(fd) == 0;
    ::close(fd);
    // The rename happens only after a complete write and a successful fsync. Otherwise the
    // previous token file stays in place and the temporary one is removed.
    if (!ok || ::rename(tmp.c_str(), path->c_str()) != 0) {
        log::warn(kLibeiLog, "Linux libei: failed to write restore token: {}",
                  errno_text(ok ? errno : write_errno));
        ::unlink(tmp.c_str());
    }
}

}  // namespace orvel::injection::libei
