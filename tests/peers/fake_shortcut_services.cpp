#include "peers/fake_shortcut_services.hpp"

#include <fmt/format.h>

#include <list>
#include <stdexcept>

#include "peers/test_env.hpp"

namespace orvel::test {
namespace {

constexpr const char* kShortcutDesktopPath = "/org/freedesktop/portal/desktop";
constexpr const char* kImplShortcuts = "org.freedesktop.impl.portal.GlobalShortcuts";

// Reads one a(sa{sv}) argument; variants holding "s" or "as" are kept.
int read_shortcuts(sd_bus_message* m, std::vector<ShortcutEntry>& out) {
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
            auto& values = entry.values[key];
            if (contents && std::string(contents) == "s") {
                const char* s = nullptr;
                if ((r = sd_bus_message_read(m, "v", "s", &s)) < 0) return r;
                values.emplace_back(s);
            } else if (contents && std::string(contents) == "as") {
                if ((r = sd_bus_message_enter_container(m, 'v', "as")) < 0) return r;
                char** strv = nullptr;
                if ((r = sd_bus_message_read_strv(m, &strv)) < 0) return r;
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
        out.push_back(std::move(entry));
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

}  // namespace

struct FakeGlobalShortcutsBackend::Impl {
    explicit Impl(const std::string& address) : service(address) {}

    BusService service;
    mutable std::mutex mutex;
    std::vector<std::string> sessions;
    std::vector<std::string> closed;
    std::vector<Bind> binds;
    std::uint32_t bind_response = 0;

    struct SessionObject {
        Impl* owner;
        std::string path;
    };
    std::list<SessionObject> session_objects;
    std::vector<sd_bus_slot*> slots;

    static int session_close(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* object = static_cast<SessionObject*>(userdata);
        {
            std::lock_guard lock(object->owner->mutex);
            object->owner->closed.push_back(object->path);
        }
        return sd_bus_reply_method_return(m, "");
    }

    static const sd_bus_vtable* session_vtable() {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Close", "", "", session_close, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("Closed", "a{sv}", 0),
            SD_BUS_VTABLE_END,
        };
        return vtable;
    }

    static int create_session(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        const char *handle = nullptr, *session = nullptr, *app_id = nullptr;
        int r = sd_bus_message_read(m, "oos", &handle, &session, &app_id);
        if (r < 0) return r;
        {
            std::lock_guard lock(self->mutex);
            self->sessions.emplace_back(session);
            self->session_objects.push_back({self, session});
        }
        sd_bus_slot* slot = nullptr;
        sd_bus_add_object_vtable(sd_bus_message_get_bus(m), &slot, session,
                                 "org.freedesktop.impl.portal.Session", session_vtable(),
                                 &self->session_objects.back());
        self->slots.push_back(slot);
        return sd_bus_reply_method_return(m, "ua{sv}", 0u, 0);
    }

    static int bind_shortcuts(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        const char *handle = nullptr, *session = nullptr;
        int r = sd_bus_message_read(m, "oo", &handle, &session);
        if (r < 0) return r;
        Bind bind;
        bind.session = session;
        if ((r = read_shortcuts(m, bind.shortcuts)) < 0) return r;
        std::uint32_t code;
        {
            std::lock_guard lock(self->mutex);
            self->binds.push_back(bind);
            code = self->bind_response;
        }
        sd_bus_message* reply = nullptr;
        if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
        sd_bus_message_append(reply, "u", code);
        sd_bus_message_open_container(reply, 'a', "{sv}");
        if (code == 0) {
            sd_bus_message_open_container(reply, 'e', "sv");
            sd_bus_message_append(reply, "s", "shortcuts");
            sd_bus_message_open_container(reply, 'v', "a(sa{sv})");
            sd_bus_message_open_container(reply, 'a', "(sa{sv})");
            for (const auto& s : bind.shortcuts) {
                sd_bus_message_open_container(reply, 'r', "sa{sv}");
                sd_bus_message_append(reply, "s", s.id.c_str());
                const std::string trigger = "Press " + s.value("preferred_trigger");
                sd_bus_message_append(reply, "a{sv}", 2, "description", "s",
                                      s.value("description").c_str(), "trigger_description", "s",
                                      trigger.c_str());
                sd_bus_message_close_container(reply);
            }
            sd_bus_message_close_container(reply);
            sd_bus_message_close_container(reply);
            sd_bus_message_close_container(reply);
        }
        sd_bus_message_close_container(reply);
        r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int list_shortcuts(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "ua{sv}", 0u, 0);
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
    impl_->slots.push_back(slot);
    impl_->service.request_name(kBusName);
    impl_->service.start();
}

FakeGlobalShortcutsBackend::~FakeGlobalShortcutsBackend() {
    impl_->service.stop();
    for (auto* slot : impl_->slots) sd_bus_slot_unref(slot);
}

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

void FakeGlobalShortcutsBackend::set_bind_response(std::uint32_t code) {
    std::lock_guard lock(impl_->mutex);
    impl_->bind_response = code;
}

void FakeGlobalShortcutsBackend::emit(const std::string& session, const std::string& id,
                                      bool pressed) {
    impl_->service.post([session, id, pressed](sd_bus* bus) {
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
    impl_->service.stop();
    sd_bus_slot_unref(impl_->slot);
}

std::vector<FakeGnomeRebind::Call> FakeGnomeRebind::calls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->calls;
}

}  // namespace orvel::test
