/*
 * Plays two desktop shortcut services on a bus through sd-bus, so that tests can script their
 * answers and inspect what they were asked. Handlers parse the incoming a(sa{sv}) lists with one
 * shared reader, record them under the mutex of the owning Impl, and reply; the public getters
 * copy those records under the same mutex. In the portal fake a bind is answered at once, or
 * parked as a pending message until it is released or its request is closed. Signals and the
 * release of parked binds are posted to the service as jobs that get the bus. Both constructors
 * export their object before they request the bus name and start the service.
 */
#include "peers/fake_shortcut_services.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <list>
#include <stdexcept>

#include "peers/test_env.hpp"

namespace orvel::test {
namespace {

constexpr const char* kShortcutDesktopPath = "/org/freedesktop/portal/desktop";
constexpr const char* kImplShortcuts = "org.freedesktop.impl.portal.GlobalShortcuts";

// Reads one a(sa{sv}) argument; variants holding "s" or "as" are kept.
int read_shortcuts(sd_bus_message* m, std::vector<ShortcutEntry>& out) {
    // Entering a container gives a positive value when an element was entered, 0 at the end of the
    // array and a negative errno on failure. The loops below therefore end on 0, and each
    // container entered must be exited before the next element can be read.
    int r = sd_bus_message_enter_container(m, 'a', "(sa{sv})");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "sa{sv}")) > 0) {
        ShortcutEntry entry;
        const char* id = nullptr;
        if ((r = sd_bus_message_read(m, "s", &id)) < 0) return r;
        entry.id = id;
        if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
        while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
            const char* key = nullptr;
            if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
            const char* contents = nullptr;
            if ((r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) return r;
            // Creates the entry before the type is known, so a key with a value of another type
            // stays visible in the map with an empty list, and value() gives an empty string for
            // it.
            auto& values = entry.values[key];
            if (contents && std::string(contents) == "s") {
                const char* s = nullptr;
                if ((r = sd_bus_message_read(m, "v", "s", &s)) < 0) return r;
                values.emplace_back(s);
            } else if (contents && std::string(contents) == "as") {
                if ((r = sd_bus_message_enter_container(m, 'v', "as")) < 0) return r;
                char** strv = nullptr;
                if ((r = sd_bus_message_read_strv(m, &strv)) < 0) return r;
                // The caller owns the array and each string in it, so both are freed here once
                // copied. The test of `s` covers an empty array, for which the pointer can stay
                // null.
                for (char** s = strv; s && *s; ++s) {
                    values.emplace_back(*s);
                    free(*s);
                }
                free(strv);
                if ((r = sd_bus_message_exit_container(m)) < 0) return r;
            } else {
                if ((r = sd_bus_message_skip(m, "v")) < 0) return r;
            }
            if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        // An entry is added only once it has been read to its end. If a later entry fails, the
        // ones before it remain in `out`, so callers drop the list when the result is negative.
        out.push_back(std::move(entry));
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// Appends one a(sa{sv}) of (id, trigger description) pairs, each with the
// description the back end knows for it.
int append_answer(sd_bus_message* reply, const FakeGlobalShortcutsBackend::Answer& answer,
                  const std::map<std::string, std::string>& descriptions) {
    int r = sd_bus_message_open_container(reply, 'a', "(sa{sv})");
    for (const auto& [id, trigger] : answer) {
        if (r < 0) return r;
        sd_bus_message_open_container(reply, 'r', "sa{sv}");
        sd_bus_message_append(reply, "s", id.c_str());
        auto d = descriptions.find(id);
        // An id that no session or bind has described is shown under its own name: id "open"
        // without a stored description is sent with description "open".
        const std::string description = d == descriptions.end() ? id : d->second;
        // The 2 is the number of dictionary entries that follow, each given as key, value
        // signature and value.
        sd_bus_message_append(reply, "a{sv}", 2, "description", "s", description.c_str(),
                              "trigger_description", "s", trigger.c_str());
        r = sd_bus_message_close_container(reply);
    }
    if (r < 0) return r;
    return sd_bus_message_close_container(reply);
}

// A method return "ua{sv}" whose dictionary holds "shortcuts" when `answer`.
int reply_with(sd_bus_message* m, std::uint32_t code,
               const std::optional<FakeGlobalShortcutsBackend::Answer>& answer,
               const std::map<std::string, std::string>& descriptions) {
    // An engaged but empty `answer` still sends "shortcuts" with a list of no entries, while
    // nullopt leaves the key out altogether. The reference to `m` is not released here; a caller
    // that took one of its own drops it after this call.
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    sd_bus_message_append(reply, "u", code);
    sd_bus_message_open_container(reply, 'a', "{sv}");
    if (answer) {
        sd_bus_message_open_container(reply, 'e', "sv");
        sd_bus_message_append(reply, "s", "shortcuts");
        sd_bus_message_open_container(reply, 'v', "a(sa{sv})");
        append_answer(reply, *answer, descriptions);
        sd_bus_message_close_container(reply);
        sd_bus_message_close_container(reply);
    }
    sd_bus_message_close_container(reply);
    // With a null bus, sd-bus sends on the connection the message was made for, so callers need
    // not pass one along.
    r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// Gives the session token: "/a/session/1_5/tok" becomes "tok", and a string without a slash is
// returned whole.
std::string last_element(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// State shared between the bus handlers, the posted jobs and the test's own calls. The mutex
// guards the settings and the records; handlers release it before they send a reply.
struct FakeGlobalShortcutsBackend::Impl {
    explicit Impl(const std::string& address) : service(address) {}

    BusService service;
    mutable std::mutex mutex;
    Keeping keeping = Keeping::PerSession;
    std::vector<Create> creates;
    std::vector<std::string> sessions;
    std::vector<std::string> closed;
    std::vector<Bind> binds;
    std::uint32_t bind_response = 0;
    // Two levels of optional keep three cases apart: outer empty means the answer is worked out
    // from `held`, outer set with inner empty means a reply without a list, and both set means
    // exactly that list.
    std::optional<std::optional<Answer>> bind_answer;  // set: the answer to give
    bool hold = false;
    // A bind that has not been answered yet. It owns one reference to the message and one to the
    // request object's slot, and whoever takes it out of `pending` must release both.
    struct Pending {
        sd_bus_message* message;
        std::string handle;
        sd_bus_slot* request_slot;
        Bind bind;
    };
    std::vector<Pending> pending;
    std::vector<std::string> closed_requests;
    // (id → trigger) per token (PerToken) or per session (PerSession).
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> held;
    // Keyed by shortcut id alone, so sessions that use the same id share one description and the
    // latest one taken in wins.
    std::map<std::string, std::string> descriptions;
    std::map<std::string, std::string> token_of;  // session → token

    // The userdata of one exported session object, which tells the shared Close handler which
    // session it was called on.
    struct SessionObject {
        Impl* owner;
        std::string path;
    };
    // A list rather than a vector, because sd-bus holds pointers to the elements and these must
    // stay valid as more sessions are added.
    std::list<SessionObject> session_objects;
    std::vector<sd_bus_slot*> slots;

    // Chooses the key into `held`. With PerToken, two sessions whose paths end in the same token
    // reach the same shortcuts; a session that was never created falls back to its own path.
    std::string key_of(const std::string& session) const {
        if (keeping == Keeping::PerSession) return session;
        auto it = token_of.find(session);
        return it == token_of.end() ? session : it->second;
    }

    // Takes the shortcuts into what `key` holds: a kept id keeps its key; a
    // new one gets its preferred trigger unless another holder has that key.
    void take(const std::string& key, const std::vector<ShortcutEntry>& shortcuts) {
        auto& mine = held[key];
        for (const auto& s : shortcuts) {
            // Refreshed even for an id already held, so a later bind can change the description
            // but not the trigger.
            descriptions[s.id] = s.value("description");
            auto it = std::find_if(mine.begin(), mine.end(),
                                   [&](const auto& h) { return h.first == s.id; });
            if (it != mine.end()) continue;
            const std::string trigger = "Press " + s.value("preferred_trigger");
            bool taken = false;
            // Only other holders are compared. If token A holds "Press CTRL+a" and token B asks
            // for CTRL+a with a new id, B gets the id with an empty trigger; two ids of the same
            // holder may share one trigger.
            for (const auto& [other, list] : held)
                if (other != key)
                    for (const auto& h : list) taken = taken || h.second == trigger;
            mine.emplace_back(s.id, taken ? std::string() : trigger);
        }
    }

    Answer answer_for(const std::string& session) {
        auto it = held.find(key_of(session));
        return it == held.end() ? Answer{} : it->second;
    }

    // Under PerSession the shortcuts go with the session, so a later session starts with none.
    // Under PerToken they stay and are found again by the next session with that token.
    static int session_close(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* object = static_cast<SessionObject*>(userdata);
        {
            std::lock_guard lock(object->owner->mutex);
            object->owner->closed.push_back(object->path);
            if (object->owner->keeping == Keeping::PerSession)
                object->owner->held.erase(object->path);
        }
        return sd_bus_reply_method_return(m, "");
    }

    static const sd_bus_vtable* session_vtable() {
        // Static because sd-bus keeps a pointer to the table for as long as the object is
        // exported.
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Close", "", "", session_close, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("Closed", "a{sv}", 0),
            SD_BUS_VTABLE_END,
        };
        return vtable;
    }

    // Reads the two paths, the app id and the options, where only "shortcuts" is parsed and other
    // keys are skipped. The session is then recorded and exported at its own path, so that Close
    // can be called on it.
    static int create_session(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        const char *handle = nullptr, *session = nullptr, *app_id = nullptr;
        int r = sd_bus_message_read(m, "oos", &handle, &session, &app_id);
        if (r < 0) return r;
        Create create{session, last_element(session), {}};
        if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
        while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
            const char* key = nullptr;
            if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
            if (std::string(key) == "shortcuts") {
                if ((r = sd_bus_message_enter_container(m, 'v', "a(sa{sv})")) < 0) return r;
                if ((r = read_shortcuts(m, create.shortcuts)) < 0) return r;
                if ((r = sd_bus_message_exit_container(m)) < 0) return r;
            } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
                return r;
            }
            if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        }
        {
            std::lock_guard lock(self->mutex);
            self->sessions.emplace_back(session);
            self->token_of[session] = create.token;
            // Must run before `create` is moved into the records on the next line. Under
            // PerSession the shortcuts passed here are recorded but not held, so listing before a
            // bind gives nothing.
            if (self->keeping == Keeping::PerToken) self->take(create.token, create.shortcuts);
            self->creates.push_back(std::move(create));
            self->session_objects.push_back({self, session});
        }
        sd_bus_slot* slot = nullptr;
        sd_bus_add_object_vtable(sd_bus_message_get_bus(m), &slot, session,
                                 "org.freedesktop.impl.portal.Session", session_vtable(),
                                 &self->session_objects.back());
        self->slots.push_back(slot);
        // Response 0 with a dictionary of no entries; the last 0 is the entry count.
        return sd_bus_reply_method_return(m, "ua{sv}", 0u, 0);
    }

    // The answer a bind of `session` gives now (the lock held).
    std::pair<std::uint32_t, std::optional<Answer>> bind_reply(const Bind& bind) {
        // A scripted answer or a non-zero response returns before take(), so such a bind changes
        // nothing in `held` and a later ListShortcuts does not show its shortcuts.
        if (bind_answer) return {bind_response, *bind_answer};
        if (bind_response != 0) return {bind_response, std::nullopt};
        take(key_of(bind.session), bind.shortcuts);
        return {0, answer_for(bind.session)};
    }

    // The object path of the request is the handle the bind came with, which is how the parked
    // bind is found. The path is recorded even when no bind is waiting under it.
    static int request_close(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        const std::string path = sd_bus_message_get_path(m);
        sd_bus_message* bind = nullptr;
        {
            std::lock_guard lock(self->mutex);
            self->closed_requests.push_back(path);
            for (auto it = self->pending.begin(); it != self->pending.end(); ++it) {
                if (it->handle != path) continue;
                // The entry's message reference passes to this local, so the reply can be sent
                // after the lock is released and the reference dropped once.
                bind = it->message;
                sd_bus_slot_unref(it->request_slot);
                self->pending.erase(it);
                break;
            }
        }
        if (bind) {
            // Ends the withdrawn bind as cancelled (1) and without a list, so the frontend's call
            // does not stay open. This goes out before the reply to Close itself.
            reply_with(bind, 1, std::nullopt, {});
            sd_bus_message_unref(bind);
        }
        return sd_bus_reply_method_return(m, "");
    }

    static const sd_bus_vtable* request_vtable() {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Close", "", "", request_close, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        return vtable;
    }

    // Records the bind first, then either parks it or answers it. Parked binds therefore show up
    // in binds() while they wait, but their shortcuts are taken in only on release.
    static int bind_shortcuts(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        const char *handle = nullptr, *session = nullptr;
        int r = sd_bus_message_read(m, "oo", &handle, &session);
        if (r < 0) return r;
        Bind bind;
        bind.session = session;
        if ((r = read_shortcuts(m, bind.shortcuts)) < 0) return r;
        std::unique_lock lock(self->mutex);
        self->binds.push_back(bind);
        if (self->hold) {
            sd_bus_slot* slot = nullptr;
            // The request object is exported only for parked binds, since one answered at once
            // leaves nothing to withdraw.
            sd_bus_add_object_vtable(sd_bus_message_get_bus(m), &slot, handle,
                                     "org.freedesktop.impl.portal.Request", request_vtable(), self);
            // The extra reference keeps the call alive after this handler returns, because the
            // later reply is built from it.
            self->pending.push_back({sd_bus_message_ref(m), handle, slot, bind});
            // A positive result tells sd-bus that the call has been handled, so it sends no reply
            // or error of its own.
            return 1;
        }
        auto [code, answer] = self->bind_reply(bind);
        // Copied after bind_reply(), which may have just stored the descriptions of this bind, and
        // before the lock goes, so the reply can be built without it.
        const auto descriptions = self->descriptions;
        lock.unlock();
        return reply_with(m, code, answer, descriptions);
    }

    // Reads what is held without changing it. A session that holds nothing gets response 0 with an
    // empty list, not an error.
    static int list_shortcuts(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        const char *handle = nullptr, *session = nullptr;
        int r = sd_bus_message_read(m, "oo", &handle, &session);
        if (r < 0) return r;
        std::unique_lock lock(self->mutex);
        const auto answer = self->answer_for(session);
        const auto descriptions = self->descriptions;
        lock.unlock();
        return reply_with(m, 0, answer, descriptions);
    }

    static int version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                       sd_bus_error*) {
        return sd_bus_message_append(reply, "u", 1u);
    }
};

FakeGlobalShortcutsBackend::FakeGlobalShortcutsBackend(const std::string& bus_address)
    : impl_(std::make_unique<Impl>(bus_address)) {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("version", "u", Impl::version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("CreateSession", "oosa{sv}", "ua{sv}", Impl::create_session,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("BindShortcuts", "ooa(sa{sv})sa{sv}", "ua{sv}", Impl::bind_shortcuts,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ListShortcuts", "oo", "ua{sv}", Impl::list_shortcuts,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("Activated", "osta{sv}", 0),
        SD_BUS_SIGNAL("Deactivated", "osta{sv}", 0),
        SD_BUS_SIGNAL("ShortcutsChanged", "oa(sa{sv})", 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(impl_->service.bus(), &slot, kShortcutDesktopPath, kImplShortcuts,
                                 vtable, impl_.get()) < 0)
        throw std::runtime_error("cannot export the fake GlobalShortcuts back end");
    // The destructor releases this slot together with those of the session objects.
    impl_->slots.push_back(slot);
    impl_->service.request_name(kBusName);
    impl_->service.start();
}

// The service is stopped first because handlers and posted jobs use the same vectors. Binds still
// parked are then dropped without a reply.
FakeGlobalShortcutsBackend::~FakeGlobalShortcutsBackend() {
    impl_->service.stop();
    for (auto& p : impl_->pending) {
        sd_bus_slot_unref(p.request_slot);
        sd_bus_message_unref(p.message);
    }
    for (auto* slot : impl_->slots) sd_bus_slot_unref(slot);
}

// DBusName has to equal the name the constructor requests, and Interfaces the one it exports, or
// the frontend would look for the back end elsewhere.
void FakeGlobalShortcutsBackend::write_portal_file(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    write_file(dir / "mock.portal",
               fmt::format("[portal]\nDBusName={}\nInterfaces={};\nUseIn=mock\n", kBusName,
                           kImplShortcuts));
}

std::vector<std::string> FakeGlobalShortcutsBackend::sessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sessions;
}

std::vector<std::string> FakeGlobalShortcutsBackend::closed_sessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closed;
}

std::vector<FakeGlobalShortcutsBackend::Bind> FakeGlobalShortcutsBackend::binds() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->binds;
}

// Changes only the code. If set_bind_answer() was called before, its list is still sent, now with
// this code.
void FakeGlobalShortcutsBackend::set_bind_response(std::uint32_t code) {
    std::lock_guard lock(impl_->mutex);
    impl_->bind_response = code;
}

void FakeGlobalShortcutsBackend::set_bind_answer(std::uint32_t code,
                                                 std::optional<Answer> shortcuts) {
    std::lock_guard lock(impl_->mutex);
    impl_->bind_response = code;
    // Engages the outer optional even when `shortcuts` is nullopt, so from here on binds are
    // answered as scripted; no setter turns this off again.
    impl_->bind_answer = std::move(shortcuts);
}

// Does not move what is already held to other keys, so it should be chosen before the first
// session is created.
void FakeGlobalShortcutsBackend::set_keeping(Keeping keeping) {
    std::lock_guard lock(impl_->mutex);
    impl_->keeping = keeping;
}

std::vector<FakeGlobalShortcutsBackend::Create> FakeGlobalShortcutsBackend::creates() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->creates;
}

// Affects binds that arrive from now on; those already answered stay answered.
void FakeGlobalShortcutsBackend::hold_binds() {
    std::lock_guard lock(impl_->mutex);
    impl_->hold = true;
}

// Answers parked binds in order of arrival, by the settings in force at release and not those at
// the time of the bind. The work runs as a posted job, so replies may still be outstanding when
// this returns.
void FakeGlobalShortcutsBackend::release_binds() {
    Impl* impl = impl_.get();
    impl->service.post([impl](sd_bus*) {
        std::vector<Impl::Pending> pending;
        std::vector<std::pair<std::uint32_t, std::optional<Answer>>> replies;
        std::map<std::string, std::string> descriptions;
        {
            std::lock_guard lock(impl->mutex);
            impl->hold = false;
            // Emptying the list under the lock that also clears `hold` leaves each bind to one
            // side: parked ones are answered here, later ones by their own handler.
            pending.swap(impl->pending);
            for (const auto& p : pending) replies.push_back(impl->bind_reply(p.bind));
            descriptions = impl->descriptions;
        }
        for (std::size_t i = 0; i < pending.size(); ++i) {
            reply_with(pending[i].message, replies[i].first, replies[i].second, descriptions);
            sd_bus_slot_unref(pending[i].request_slot);
            sd_bus_message_unref(pending[i].message);
        }
    });
}

std::vector<std::string> FakeGlobalShortcutsBackend::closed_requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closed_requests;
}

// Only sends the signal. What the back end holds is unchanged, so ListShortcuts still gives the
// earlier list. The arguments are captured by value because the job may outlive them.
void FakeGlobalShortcutsBackend::emit_changed(const std::string& session, const Answer& shortcuts) {
    Impl* impl = impl_.get();
    impl_->service.post([impl, session, shortcuts](sd_bus* bus) {
        std::map<std::string, std::string> descriptions;
        {
            std::lock_guard lock(impl->mutex);
            descriptions = impl->descriptions;
        }
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_signal(bus, &m, kShortcutDesktopPath, kImplShortcuts,
                                      "ShortcutsChanged") < 0)
            return;
        sd_bus_message_append(m, "o", session.c_str());
        append_answer(m, shortcuts, descriptions);
        sd_bus_send(bus, m, nullptr);
        sd_bus_message_unref(m);
    });
}

void FakeGlobalShortcutsBackend::emit(const std::string& session, const std::string& id,
                                      bool pressed) {
    impl_->service.post([session, id, pressed](sd_bus* bus) {
        // The timestamp is written as a 64-bit value because "t" reads exactly that from the
        // variable arguments; the final 0 is the entry count of an empty options dictionary.
        sd_bus_emit_signal(bus, kShortcutDesktopPath, kImplShortcuts,
                           pressed ? "Activated" : "Deactivated", "osta{sv}", session.c_str(),
                           id.c_str(), std::uint64_t{1234}, 0);
    });
}

struct FakeGnomeRebind::Impl {
    explicit Impl(const std::string& address) : service(address) {}
    BusService service;
    mutable std::mutex mutex;
    std::vector<Call> calls;
    sd_bus_slot* slot = nullptr;

    // A call is recorded only when its whole list could be read; otherwise the negative result
    // goes back to sd-bus and the caller gets an error.
    static int rebind(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        const char* app_id = nullptr;
        int r = sd_bus_message_read(m, "s", &app_id);
        if (r < 0) return r;
        Call call{app_id, {}};
        if ((r = read_shortcuts(m, call.shortcuts)) < 0) return r;
        {
            std::lock_guard lock(self->mutex);
            self->calls.push_back(std::move(call));
        }
        return sd_bus_reply_method_return(m, "");
    }
};

FakeGnomeRebind::FakeGnomeRebind(const std::string& bus_address)
    : impl_(std::make_unique<Impl>(bus_address)) {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RebindShortcuts", "sa(sa{sv})", "", Impl::rebind,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    if (sd_bus_add_object_vtable(impl_->service.bus(), &impl_->slot, "/org/gnome/globalshortcuts",
                                 "org.gnome.GlobalShortcutsRebind", vtable, impl_.get()) < 0)
        throw std::runtime_error("cannot export the fake GNOME rebind object");
    impl_->service.request_name(kBusName);
    impl_->service.start();
}

FakeGnomeRebind::~FakeGnomeRebind() {
    // Stopped before the slot is released, so that the object is not withdrawn while calls are
    // still being served.
    impl_->service.stop();
    sd_bus_slot_unref(impl_->slot);
}

std::vector<FakeGnomeRebind::Call> FakeGnomeRebind::calls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->calls;
}

}  // namespace orvel::test
