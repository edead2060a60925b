/*
 * Plays the back end that xdg-desktop-portal calls for RemoteDesktop, and records the sessions,
 * device types and keysyms that reach it. Unlike the portal itself it answers in the method reply,
 * with a response code and results, so no Response signals are involved. Its handlers share one
 * state with the test's getters under a mutex, through which the test can also change the answer
 * to Start while it runs. For the portal to find this back end, write_portal_file has to put its
 * description into the folder the portal reads.
 */
#include "peers/fake_remote_desktop_backend.hpp"

#include <fmt/format.h>

#include <list>
#include <mutex>
#include <stdexcept>

#include "peers/bus_service.hpp"
#include "peers/test_env.hpp"

namespace orvel::test {
namespace {

constexpr const char* kBackendDesktopPath = "/org/freedesktop/portal/desktop";
constexpr const char* kImpl = "org.freedesktop.impl.portal.RemoteDesktop";

// Reads the "types" option of an a{sv}; everything else is skipped.
int read_types(sd_bus_message* m, std::uint32_t& types) {
    // types is left untouched when the option is absent, so the caller has to set a default first.
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // Yields 0 after the last entry and a negative error on failure; the check after the loop
    // tells the two apart.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
        if (std::string(key) == "types") {
            // The variant has to hold a "u"; any other type ends the read with an error.
            if ((r = sd_bus_message_read(m, "v", "u", &types)) < 0) return r;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

}  // namespace

struct FakeRemoteDesktopBackend::Impl {
    explicit Impl(const std::string& address) : service(address) {}
    BusService service;
    mutable std::mutex mutex;
    // Written by the test through set_start_response and read by start, both under the mutex.
    std::uint32_t start_response = 0;
    std::vector<std::string> sessions;
    std::vector<std::string> closed;
    // One entry per SelectDevices call, 0 where the caller sent no types.
    std::vector<std::uint32_t> types;
    std::vector<std::pair<std::int32_t, std::uint32_t>> keysyms;
    struct SessionObject {
        Impl* owner;
        std::string path;
    };
    // A list keeps each element at its address, which sd-bus holds as the userdata of the session
    // object.
    std::list<SessionObject> objects;
    std::vector<sd_bus_slot*> slots;

    // Records the path and leaves the object exported, so a second Close is recorded as well.
    static int session_close(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* object = static_cast<SessionObject*>(userdata);
        {
            std::lock_guard lock(object->owner->mutex);
            object->owner->closed.push_back(object->path);
        }
        return sd_bus_reply_method_return(m, "");
    }

    // The caller chooses the session path here; the object is exported at exactly that path. The
    // options at the end of the message are not read.
    static int create_session(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        const char *handle = nullptr, *session = nullptr, *app_id = nullptr;
        int r = sd_bus_message_read(m, "oos", &handle, &session, &app_id);
        if (r < 0) return r;
        // sd-bus refers to the table for as long as a session is exported, hence static.
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Close", "", "", session_close, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("Closed", "", 0),
            SD_BUS_VTABLE_END,
        };
        {
            // Added before the export, which needs the address of the new element.
            std::lock_guard lock(self->mutex);
            self->sessions.emplace_back(session);
            self->objects.push_back({self, session});
        }
        sd_bus_slot* slot = nullptr;
        sd_bus_add_object_vtable(sd_bus_message_get_bus(m), &slot, session,
                                 "org.freedesktop.impl.portal.Session", vtable,
                                 &self->objects.back());
        self->slots.push_back(slot);
        // Response code 0, then the number of entries in the results, here none.
        return sd_bus_reply_method_return(m, "ua{sv}", 0u, 0);
    }

    static int select_devices(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        const char *handle = nullptr, *session = nullptr, *app_id = nullptr;
        int r = sd_bus_message_read(m, "oos", &handle, &session, &app_id);
        if (r < 0) return r;
        std::uint32_t types = 0;
        // Reading follows the signature: the three leading arguments have to be consumed before
        // the options can be entered.
        if ((r = read_types(m, types)) < 0) return r;
        {
            std::lock_guard lock(self->mutex);
            self->types.push_back(types);
        }
        return sd_bus_reply_method_return(m, "ua{sv}", 0u, 0);
    }

    // Reads none of its arguments; the answer depends only on the code the test has set.
    static int start(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        std::uint32_t code;
        {
            std::lock_guard lock(self->mutex);
            // Copied under the lock, so both the test and the reply below work with one settled
            // value.
            code = self->start_response;
        }
        // A refusal carries its code and empty results.
        if (code != 0) return sd_bus_reply_method_return(m, "ua{sv}", code, 0);
        // Success carries one entry: the count 1, the key, the variant's type and its value. In
        // the portal's device types 1 stands for the keyboard, so only that is granted.
        return sd_bus_reply_method_return(m, "ua{sv}", 0u, 1, "devices", "u", 1u);
    }

    static int notify_keysym(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Impl*>(userdata);
        const char* session = nullptr;
        int r = sd_bus_message_read(m, "o", &session);
        if (r < 0) return r;
        // The options have to be skipped to reach the keysym and state behind them.
        if ((r = sd_bus_message_skip(m, "a{sv}")) < 0) return r;
        std::int32_t keysym = 0;
        std::uint32_t state = 0;
        if ((r = sd_bus_message_read(m, "iu", &keysym, &state)) < 0) return r;
        {
            std::lock_guard lock(self->mutex);
            // Each keysym is kept with its state in order of arrival; the session it came for is
            // not recorded.
            self->keysyms.emplace_back(keysym, state);
        }
        return sd_bus_reply_method_return(m, "");
    }

    // Serves both properties: version gives 2, and AvailableDeviceTypes gives 7, which is keyboard
    // 1, pointer 2 and touchscreen 4 together.
    static int property_u(sd_bus*, const char*, const char*, const char* property,
                          sd_bus_message* reply, void*, sd_bus_error*) {
        const std::string name(property);
        return sd_bus_message_append(reply, "u", name == "version" ? 2u : 7u);
    }
};

FakeRemoteDesktopBackend::FakeRemoteDesktopBackend(const std::string& bus_address)
    : impl_(std::make_unique<Impl>(bus_address)) {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("version", "u", Impl::property_u, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("AvailableDeviceTypes", "u", Impl::property_u, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("CreateSession", "oosa{sv}", "ua{sv}", Impl::create_session,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SelectDevices", "oosa{sv}", "ua{sv}", Impl::select_devices,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Start", "oossa{sv}", "ua{sv}", Impl::start, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("NotifyKeyboardKeysym", "oa{sv}iu", "", Impl::notify_keysym,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    // Export, name and start come in this order, so the object is already there when the name
    // appears on the bus.
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(impl_->service.bus(), &slot, kBackendDesktopPath, kImpl, vtable,
                                 impl_.get()) < 0)
        throw std::runtime_error("cannot export the stand-in RemoteDesktop back end");
    impl_->slots.push_back(slot);
    impl_->service.request_name(kBusName);
    impl_->service.start();
}

// Stopping the service first keeps handlers from running while their slots are released.
FakeRemoteDesktopBackend::~FakeRemoteDesktopBackend() {
    impl_->service.stop();
    for (auto* slot : impl_->slots) sd_bus_slot_unref(slot);
}

// Creates the folder if needed. UseIn=mock ties the back end to a desktop called mock, and the
// portal reads such files when it starts, so this has to be written before that.
void FakeRemoteDesktopBackend::write_portal_file(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    write_file(dir / "mock.portal",
               fmt::format("[portal]\nDBusName={}\nInterfaces={};\nUseIn=mock\n", kBusName, kImpl));
}

// Takes effect from the next Start call on; 0 grants, and any other code is passed on as the
// refusal.
void FakeRemoteDesktopBackend::set_start_response(std::uint32_t code) {
    std::lock_guard lock(impl_->mutex);
    impl_->start_response = code;
}

std::vector<std::string> FakeRemoteDesktopBackend::sessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sessions;
}

std::vector<std::string> FakeRemoteDesktopBackend::closed_sessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closed;
}

std::vector<std::uint32_t> FakeRemoteDesktopBackend::selected_types() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->types;
}

std::vector<std::pair<std::int32_t, std::uint32_t>> FakeRemoteDesktopBackend::keysyms() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->keysyms;
}

}  // namespace orvel::test
