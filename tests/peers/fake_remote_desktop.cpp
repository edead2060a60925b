/*
 * Answers the RemoteDesktop portal calls of a client on a private bus and keeps a record of them
 * for the test. Each session call is first recorded, then answered with a request path, and its
 * outcome follows as a Response signal posted to the bus service. CreateSession exports a session
 * object whose Close is recorded, and ConnectToEIS starts a FakeEisServer and passes its client
 * end over the bus. The handlers get the shared state as userdata, and a mutex guards the records
 * that the getters copy out. The options given at construction decide which steps are refused,
 * left open or fail.
 */
#include "peers/fake_remote_desktop.hpp"

#include <unistd.h>

#include <algorithm>
#include <list>
#include <stdexcept>

#include "peers/bus_service.hpp"

namespace orvel::test {
namespace {

constexpr const char* kDesktopPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";

// Reads an a{sv} into text: a string is kept as it is, a number such as 3 becomes "3", and values
// of other types are skipped. Returns a negative sd-bus error as soon as a step fails. Entering an
// entry yields 0 at the end of the array, which ends the loop without an error.
int read_options(sd_bus_message* m, std::map<std::string, std::string>& out) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
        const char* contents = nullptr;
        // Peeking tells the type inside the variant without consuming it; the read that follows
        // must name that type exactly.
        if ((r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) return r;
        if (contents && std::string(contents) == "s") {
            const char* s = nullptr;
            if ((r = sd_bus_message_read(m, "v", "s", &s)) < 0) return r;
            // The string belongs to the message, so it is copied to outlive it.
            out[key] = s;
        } else if (contents && std::string(contents) == "u") {
            std::uint32_t u = 0;
            if ((r = sd_bus_message_read(m, "v", "u", &u)) < 0) return r;
            out[key] = std::to_string(u);
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        // The entry has to be left before the next one can be entered.
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// Turns the caller's unique name into a path element: ":1.42" loses its colon and becomes "1_42",
// since an object path allows neither colons nor dots. Without a sender the result is empty.
std::string sender_part(sd_bus_message* m) {
    std::string s = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) + 1 : "";
    for (char& c : s)
        if (c == '.') c = '_';
    return s;
}

}  // namespace

struct FakeRemoteDesktop::Impl {
    Impl(const std::string& address, FakeRemoteDesktopOptions o)
        : service(address), options(std::move(o)) {}
    BusService service;
    FakeRemoteDesktopOptions options;
    mutable std::mutex mutex;
    std::vector<PortalCall> calls;
    std::vector<std::string> sessions;
    // Sessions the client closed through Close; those ended by end_session go into
    // ended_by_portal, and notify_keysym refuses them.
    std::vector<std::string> closed;
    std::vector<std::string> ended_by_portal;
    std::vector<std::string> eis_connected;
    std::vector<std::pair<std::int32_t, std::uint32_t>> keysyms;
    std::vector<std::shared_ptr<FakeEisServer>> eis;
    // Counts over all sessions together, for keysym_failures_after.
    int keysym_calls = 0;
    // Userdata of one exported session, so that Close knows which path it was called on.
    struct SessionObject {
        Impl* owner;
        std::string path;
    };
    // A list, because sd-bus holds the address of each element as userdata; a vector would move
    // its elements as it grows.
    std::list<SessionObject> session_objects;
    // Keeps the exports in place: an object disappears from the bus when its slot is released.
    std::vector<sd_bus_slot*> slots;

    // Callers move the call in, so whatever they still need from it has to be copied out first.
    void record(PortalCall call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }

    // Replies with the request path now and sends its Response right after.
    int answer(sd_bus_message* m, const std::string& token, std::uint32_t code,
               std::map<std::string, std::string> results, bool hold = false) {
        // Sender ":1.42" with token "t1" gives /org/freedesktop/portal/desktop/request/1_42/t1.
        // The client can work out this path beforehand and subscribe to it before it calls.
        std::string path = kDesktopPath;
        path += "/request/";
        path += sender_part(m);
        path += "/";
        path += token;
        int r = sd_bus_reply_method_return(m, "o", path.c_str());
        // With hold the client has its request path but no Response ever follows.
        if (r < 0 || hold) return r;
        const std::string destination = sd_bus_message_get_sender(m);
        // Everything is captured by value, since the lambda can run after this handler has
        // returned and its message is gone.
        service.post([path, destination, code, results](sd_bus* bus) {
            sd_bus_message* signal = nullptr;
            sd_bus_message_new_signal(bus, &signal, path.c_str(), "org.freedesktop.portal.Request",
                                      "Response");
            // A Response is a code, 0 for success, and an a{sv} of results. The array is opened
            // and closed even with no results, because the signature requires it. The results are
            // sent as string variants.
            sd_bus_message_append(signal, "u", code);
            sd_bus_message_open_container(signal, 'a', "{sv}");
            for (const auto& [k, v] : results)
                sd_bus_message_append(signal, "{sv}", k.c_str(), "s", v.c_str());
            sd_bus_message_close_container(signal);
            sd_bus_send(bus, signal, nullptr);
            sd_bus_message_unref(signal);
        });
        return r;
    }

    // The object stays exported after Close, so a repeated Close is recorded again.
    static int session_close(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* object = static_cast<SessionObject*>(userdata);
        {
            std::lock_guard lock(object->owner->mutex);
            object->owner->closed.push_back(object->path);
        }
        return sd_bus_reply_method_return(m, "");
    }

    // The session path is built like a request path, from the sender and the session_handle_token
    // option, so the client chooses its last element.
    static int create_session(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        PortalCall call{"CreateSession", {}, {}};
        int r = read_options(m, call.options);
        if (r < 0) return r;
        std::string path = kDesktopPath;
        path += "/session/";
        path += sender_part(m);
        path += "/";
        path += call.options["session_handle_token"];
        // Static because sd-bus keeps a pointer to the table for as long as the object is
        // exported.
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Close", "", "", session_close, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        {
            // The entry has to exist before the export below, which passes its address as
            // userdata.
            std::lock_guard lock(self->mutex);
            self->sessions.push_back(path);
            self->session_objects.push_back({self, path});
        }
        sd_bus_slot* slot = nullptr;
        sd_bus_add_object_vtable(sd_bus_message_get_bus(m), &slot, path.c_str(),
                                 "org.freedesktop.portal.Session", vtable,
                                 &self->session_objects.back());
        self->slots.push_back(slot);
        // Copied now, because call is moved away on the next line.
        const auto token = call.options["handle_token"];
        self->record(std::move(call));
        // The method's reply carries only the request path; the session's own path reaches the
        // client in the Response results.
        return self->answer(m, token, 0, {{"session_handle", path}});
    }

    // A rejected restore token fails the method call itself, so there is no request and no
    // Response. Otherwise the outcome is the code in select_response. The call is recorded in both
    // cases.
    static int select_devices(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* self = static_cast<Impl*>(userdata);
        const char* session = nullptr;
        int r = sd_bus_message_read(m, "o", &session);
        if (r < 0) return r;
        PortalCall call{"SelectDevices", session, {}};
        if ((r = read_options(m, call.options)) < 0) return r;
        const auto token = call.options["handle_token"];
        const auto restore = call.options.find("restore_token");
        // Worked out before the call is moved, since restore points into its options.
        const bool rejected = self->options.reject_token && restore != call.options.end() &&
                              restore->second == *self->options.reject_token;
        self->record(std::move(call));
        if (rejected)
            return sd_bus_error_set(error, "org.freedesktop.portal.Error.InvalidArgument",
                                    "Invalid restore token");
        return self->answer(m, token, self->options.select_response, {});
    }

    static int start(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        const char *session = nullptr, *parent = nullptr;
        int r = sd_bus_message_read(m, "os", &session, &parent);
        if (r < 0) return r;
        PortalCall call{"Start", session, {}};
        if ((r = read_options(m, call.options)) < 0) return r;
        // The parent window is a separate argument of Start; it is filed among the options so that
        // a test can check it there.
        call.options["parent_window"] = parent;
        const auto token = call.options["handle_token"];
        self->record(std::move(call));
        std::map<std::string, std::string> results;
        // The token goes out whenever it is configured, whatever code start_response holds.
        if (self->options.issue_token) results["restore_token"] = *self->options.issue_token;
        return self->answer(m, token, self->options.start_response, results,
                            self->options.hold_start);
    }

    static int connect_to_eis(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* self = static_cast<Impl*>(userdata);
        const char* session = nullptr;
        int r = sd_bus_message_read(m, "o", &session);
        if (r < 0) return r;
        // Recorded ahead of the refusals below, so a test also sees attempts that failed.
        self->record({"ConnectToEIS", session, {}});
        // The method is exported in any case; this error makes it look absent to the client.
        if (!self->options.connect_to_eis)
            return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_METHOD,
                                    "No such method \"ConnectToEIS\"");
        {
            // A session hands out one EIS connection, as the portal does.
            std::lock_guard lock(self->mutex);
            // Check and entry happen under one lock. The session is marked before its server
            // starts, so a second call for the same session gets the error.
            if (std::find(self->eis_connected.begin(), self->eis_connected.end(), session) !=
                self->eis_connected.end())
                return sd_bus_error_set(error, "org.freedesktop.portal.Error.Failed",
                                        "Session is already connected");
            self->eis_connected.emplace_back(session);
        }
        // The list keeps the server alive after this handler returns; otherwise its thread would
        // end while the client still talks to it.
        auto server = std::make_shared<FakeEisServer>(self->options.eis);
        const int fd = server->take_client_fd();
        {
            std::lock_guard lock(self->mutex);
            self->eis.push_back(server);
        }
        // sd-bus duplicates the descriptor when it goes into the message, so this copy is closed
        // whether or not the reply succeeded.
        r = sd_bus_reply_method_return(m, "h", fd);
        ::close(fd);
        return r;
    }

    static int notify_keysym(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* self = static_cast<Impl*>(userdata);
        const char* session = nullptr;
        int r = sd_bus_message_read(m, "o", &session);
        if (r < 0) return r;
        std::map<std::string, std::string> options;
        // The options are not used, but they lie between the session and the keysym and have to be
        // read past.
        if ((r = read_options(m, options)) < 0) return r;
        std::int32_t keysym = 0;
        std::uint32_t state = 0;
        if ((r = sd_bus_message_read(m, "iu", &keysym, &state)) < 0) return r;
        {
            std::lock_guard lock(self->mutex);
            // Tested before the counter, so calls on an ended session do not count towards the
            // failure limit.
            if (std::find(self->ended_by_portal.begin(), self->ended_by_portal.end(), session) !=
                self->ended_by_portal.end())
                return sd_bus_error_set(error, "org.freedesktop.portal.Error.Failed",
                                        "Invalid session");
            // n is the number of calls before this one: with a limit of 2, calls 0 and 1 pass and
            // the third fails; 0 refuses from the start and -1 never refuses. Refused calls are
            // missing from keysyms.
            const int n = self->keysym_calls++;
            if (self->options.keysym_failures_after >= 0 &&
                n >= self->options.keysym_failures_after)
                return sd_bus_error_set(error, "org.freedesktop.portal.Error.Failed",
                                        "Session is not allowed to send keyboard keysyms");
            self->keysyms.emplace_back(keysym, state);
        }
        return sd_bus_reply_method_return(m, "");
    }

    // Version 2 is the one that brought ConnectToEIS. It is reported even when connect_to_eis is
    // off, so the client learns of the missing method only from the call's error.
    static int version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                       sd_bus_error*) {
        return sd_bus_message_append(reply, "u", 2u);
    }
};

FakeRemoteDesktop::FakeRemoteDesktop(const std::string& bus_address,
                                     FakeRemoteDesktopOptions options)
    : impl_(std::make_unique<Impl>(bus_address, std::move(options))) {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("version", "u", Impl::version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("CreateSession", "a{sv}", "o", Impl::create_session,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SelectDevices", "oa{sv}", "o", Impl::select_devices,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Start", "osa{sv}", "o", Impl::start, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ConnectToEIS", "oa{sv}", "h", Impl::connect_to_eis,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("NotifyKeyboardKeysym", "oa{sv}iu", "", Impl::notify_keysym,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    // The object is exported before the name is requested, so a client that sees the name appear
    // finds the portal behind it.
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(impl_->service.bus(), &slot, kDesktopPath, kInterface, vtable,
                                 impl_.get()) < 0)
        throw std::runtime_error("cannot export the stand-in RemoteDesktop portal");
    impl_->slots.push_back(slot);
    impl_->service.request_name(kBusName);
    impl_->service.start();
}

// The service is stopped first, so that no handler is using the slots or the records while they
// are released.
FakeRemoteDesktop::~FakeRemoteDesktop() {
    impl_->service.stop();
    for (auto* slot : impl_->slots) sd_bus_slot_unref(slot);
}

std::vector<PortalCall> FakeRemoteDesktop::calls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->calls;
}

// Filters a copy by exact method name and keeps the order of the calls.
std::vector<PortalCall> FakeRemoteDesktop::calls(const std::string& method) const {
    std::vector<PortalCall> out;
    for (auto& c : calls())
        if (c.method == method) out.push_back(c);
    return out;
}

std::vector<std::string> FakeRemoteDesktop::sessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sessions;
}

std::vector<std::string> FakeRemoteDesktop::closed_sessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closed;
}

std::vector<std::pair<std::int32_t, std::uint32_t>> FakeRemoteDesktop::keysyms() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->keysyms;
}

// Marks the session before the signal is posted: by the time the client sees Closed, its keysym
// calls are already refused. The session is not added to closed_sessions.
void FakeRemoteDesktop::end_session(const std::string& session) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->ended_by_portal.push_back(session);
    }
    impl_->service.post([session](sd_bus* bus) {
        sd_bus_message* signal = nullptr;
        sd_bus_message_new_signal(bus, &signal, session.c_str(), "org.freedesktop.portal.Session",
                                  "Closed");
        // The signal carries an a{sv} of details, sent empty.
        sd_bus_message_open_container(signal, 'a', "{sv}");
        sd_bus_message_close_container(signal);
        sd_bus_send(bus, signal, nullptr);
        sd_bus_message_unref(signal);
    });
}

// The pointers are shared, so a server a test holds on to outlives the portal.
std::vector<std::shared_ptr<FakeEisServer>> FakeRemoteDesktop::eis_servers() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->eis;
}

}  // namespace orvel::test
