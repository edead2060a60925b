/*
 * Serves a StatusNotifierWatcher and a notification server on a test's bus and asks tray items
 * about their properties and menus. Each server hands `this` to sd-bus as user data, and the
 * static handlers in the vtable structs cast it back and record what arrives under the object's
 * mutex. Tests read copies of those records. Queries to an item go the other way, over a
 * short-lived client connection, so they do not touch the connection that the service thread is
 * using.
 */
#include "peers/desktop_services.hpp"

#include <systemd/sd-bus.h>

#include <stdexcept>

#include "peers/peer_process.hpp"

namespace orvel::test {
namespace {

struct BusFree {
    // Flushes before closing, so that messages still queued on the connection are sent.
    void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MessageFree {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusFree>;
using Message = std::unique_ptr<sd_bus_message, MessageFree>;

// Opens a connection for one query; null means that it could not be set up.
Bus client(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    // Owned from here on, so the early returns below release the connection.
    Bus owned(bus);
    if (sd_bus_set_address(bus, address.c_str()) < 0) return nullptr;
    // Makes sd_bus_start() say Hello to the daemon, which a client needs before it can call others
    // through a message bus.
    sd_bus_set_bus_client(bus, 1);
    // In microseconds: an item that does not answer fails the call after 5 seconds instead of
    // hanging the test.
    sd_bus_set_method_call_timeout(bus, 5'000'000);
    if (sd_bus_start(bus) < 0) return nullptr;
    return owned;
}

int skip_rest(sd_bus_message* m) {
    return sd_bus_message_skip(m, nullptr);
}

// (ia{sv}av), the message positioned at the struct's first member.
bool read_layout(sd_bus_message* m, std::vector<MenuEntry>& out, bool is_root) {
    // Submenus are flattened: a parent is appended before its children, depth first. A root
    // holding A (with child A1) and B gives A, A1, B; the root itself is left out.
    MenuEntry entry;
    if (sd_bus_message_read(m, "i", &entry.id) < 0) return false;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
    // Entering gives 0 at the end of the array, which ends the loop.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        std::string k = key ? key : "";
        char type = 0;
        const char* contents = nullptr;
        // The type inside the variant is checked before reading, since reading it as another type
        // would fail. A label that is not a string is skipped like an unknown key, and the entry
        // keeps its default.
        sd_bus_message_peek_type(m, &type, &contents);
        if (contents && std::string(contents) == "s" && (k == "label" || k == "type")) {
            const char* v = nullptr;
            sd_bus_message_read(m, "v", "s", &v);
            (k == "label" ? entry.label : entry.type) = v ? v : "";
        } else if (contents && std::string(contents) == "b" && (k == "enabled" || k == "visible")) {
            int v = 1;
            sd_bus_message_read(m, "v", "b", &v);
            (k == "enabled" ? entry.enabled : entry.visible) = v != 0;
        } else {
            // The value must be consumed even when unwanted: sd-bus refuses to leave a container
            // that still has unread content.
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    if (!is_root) out.push_back(entry);
    if (sd_bus_message_enter_container(m, 'a', "v") < 0) return false;
    // Each child is a struct wrapped in a variant, so two containers are entered here and two are
    // left after the recursion, struct first.
    while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
        if (sd_bus_message_enter_container(m, 'r', "ia{sv}av") < 0) return false;
        if (!read_layout(m, out, false)) return false;
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return true;
}

}  // namespace

// Declared in orvel::test and not in the unnamed namespace, because TrayWatcher names it as a
// friend; a type in the unnamed namespace would be a different one without access to the private
// members.
struct TrayWatcherVtable {
    static int register_item(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<TrayWatcher*>(data);
        const char* arg = nullptr;
        if (sd_bus_message_read(m, "s", &arg) < 0) return -EINVAL;
        std::string a = arg ? arg : "";
        RegisteredItem item;
        const char* sender = sd_bus_message_get_sender(m);
        // The argument may be an object path or a bus name. "/Item" sent by ":1.7" is stored as
        // service ":1.7" with path "/Item"; "org.example.Item" is stored as that name with the
        // default path. In the second case the service is the name as given, not the sender's
        // unique name.
        if (!a.empty() && a.front() == '/') {
            item = {sender ? sender : "", a};
        } else {
            item = {a, "/StatusNotifierItem"};
        }
        {
            // Handlers run on the service thread while tests read items_ from their own.
            // Registering twice adds two entries.
            std::lock_guard lock(self->mutex_);
            self->items_.push_back(item);
        }
        return sd_bus_reply_method_return(m, "");
    }
    static int register_host(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "");
    }
    static int items(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                     void* data, sd_bus_error*) {
        auto* self = static_cast<TrayWatcher*>(data);
        std::lock_guard lock(self->mutex_);
        sd_bus_message_open_container(reply, 'a', "s");
        // Service and path are joined without a separator, such as ":1.7/StatusNotifierItem".
        for (const auto& i : self->items_)
            sd_bus_message_append(reply, "s", (i.service + i.path).c_str());
        return sd_bus_message_close_container(reply);
    }
    static int host_registered(sd_bus*, const char*, const char*, const char*,
                               sd_bus_message* reply, void*, sd_bus_error*) {
        // Reports a host as present from the start, without waiting for one to register, so that
        // items which check this find a tray.
        return sd_bus_message_append(reply, "b", 1);
    }
    static int protocol(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "i", 0);
    }
};

namespace {
// sd-bus keeps pointing to this table while the object is served, so it needs static storage.
const sd_bus_vtable kWatcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", TrayWatcherVtable::register_item,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", TrayWatcherVtable::register_host,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", TrayWatcherVtable::items, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", TrayWatcherVtable::host_registered, 0,
                    0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", TrayWatcherVtable::protocol, 0, 0),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
    SD_BUS_VTABLE_END};
}  // namespace

TrayWatcher::TrayWatcher(const std::string& bus_address)
    : address_(bus_address), service_(std::make_unique<BusService>(bus_address)) {
    // The null slot ties the registration to the life of the connection. The object is added
    // before the name is requested, so whoever sees the name finds the object, and both come
    // before start(), after which the service thread uses the connection.
    if (sd_bus_add_object_vtable(service_->bus(), nullptr, "/StatusNotifierWatcher",
                                 "org.kde.StatusNotifierWatcher", kWatcherVtable, this) < 0)
        throw std::runtime_error("cannot serve the StatusNotifierWatcher");
    service_->request_name("org.kde.StatusNotifierWatcher");
    service_->start();
}

TrayWatcher::~TrayWatcher() {
    // Must come before the members go: mutex_ and items_ are declared after service_ and so are
    // destroyed first, while a handler could still be using them.
    service_->stop();
}

std::vector<RegisteredItem> TrayWatcher::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

std::optional<RegisteredItem> TrayWatcher::wait_for_item(std::chrono::milliseconds timeout) const {
    std::optional<RegisteredItem> found;
    // Each check goes through items() and so takes the lock only briefly, leaving the service
    // thread free to record. On a time-out `found` stays empty.
    wait_until(
        [&] {
            auto all = items();
            if (all.empty()) return false;
            found = all.front();
            return true;
        },
        timeout, 50ms);
    return found;
}

std::optional<std::string> TrayWatcher::item_property(const RegisteredItem& item,
                                                      const std::string& name) const {
    auto bus = client(address_);
    if (!bus) return std::nullopt;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Menu is an object path, other properties are asked for as strings. A property of another
    // type, such as a boolean, fails the call and gives nullopt.
    int r = sd_bus_get_property(bus.get(), item.service.c_str(), item.path.c_str(),
                                "org.kde.StatusNotifierItem", name.c_str(), &error, &reply,
                                name == "Menu" ? "o" : "s");
    sd_bus_error_free(&error);
    if (r < 0) return std::nullopt;
    Message owned(reply);
    const char* value = nullptr;
    if (sd_bus_message_read(reply, name == "Menu" ? "o" : "s", &value) < 0) return std::nullopt;
    // The text belongs to the reply message, so it is copied before `owned` releases it.
    return std::string(value ? value : "");
}

std::vector<MenuEntry> TrayWatcher::menu(const RegisteredItem& item) const {
    std::vector<MenuEntry> out;
    auto path = item_property(item, "Menu");
    auto bus = client(address_);
    if (!path || !bus) return out;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Asks from the root (id 0) with depth -1 for the whole tree; the last 0 is the length of an
    // empty property list, which stands for all properties.
    int r =
        sd_bus_call_method(bus.get(), item.service.c_str(), path->c_str(), "com.canonical.dbusmenu",
                           "GetLayout", &error, &reply, "iias", 0, -1, 0);
    sd_bus_error_free(&error);
    if (r < 0) return out;
    Message owned(reply);
    std::uint32_t revision = 0;
    // The revision comes before the layout and has to be read to reach the struct.
    sd_bus_message_read(reply, "u", &revision);
    if (sd_bus_message_enter_container(reply, 'r', "ia{sv}av") < 0) return out;
    // The result is not checked: entries read before a malformed part are still returned.
    read_layout(reply, out, true);
    (void)skip_rest;
    return out;
}

bool TrayWatcher::click(const RegisteredItem& item, std::int32_t id) const {
    auto path = item_property(item, "Menu");
    auto bus = client(address_);
    if (!path || !bus) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Sends the item id, the event name, a variant holding the integer 0 as data, and timestamp 0.
    // True means that the call was answered without an error, not that the action behind the entry
    // has finished.
    int r =
        sd_bus_call_method(bus.get(), item.service.c_str(), path->c_str(), "com.canonical.dbusmenu",
                           "Event", &error, nullptr, "isvu", id, "clicked", "i", 0, 0u);
    sd_bus_error_free(&error);
    return r >= 0;
}

struct NotificationVtable {
    static int notify(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<NotificationServer*>(data);
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        std::uint32_t replaces = 0;
        // Only the first five arguments are read; actions, hints and the expiry time stay unread.
        // The id to replace is read to get past it and not used, so an update shows up as one more
        // entry.
        if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0)
            return -EINVAL;
        std::uint32_t id = 0;
        {
            std::lock_guard lock(self->mutex_);
            self->shown_.push_back({app ? app : "", summary ? summary : "", body ? body : ""});
            // Taken under the same lock as the append, so ids follow the order of shown_: the
            // first notification gets 1, the second 2.
            id = self->next_id_++;
        }
        return sd_bus_reply_method_return(m, "u", id);
    }
    static int capabilities(sd_bus_message* m, void*, sd_bus_error*) {
        // The 1 is the array length that "as" expects before its strings.
        return sd_bus_reply_method_return(m, "as", 1, "body");
    }
    static int info(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "ssss", "test-notifications", "orvel-tests", "1",
                                          "1.2");
    }
    static int close(sd_bus_message* m, void*, sd_bus_error*) {
        // Only acknowledges: shown_ keeps the entry and no NotificationClosed signal is sent.
        return sd_bus_reply_method_return(m, "");
    }
};

namespace {
const sd_bus_vtable kNotificationVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", NotificationVtable::notify,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", NotificationVtable::capabilities,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", NotificationVtable::info,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", NotificationVtable::close,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
    SD_BUS_SIGNAL("ActionInvoked", "us", 0),
    SD_BUS_VTABLE_END};
}  // namespace

NotificationServer::NotificationServer(const std::string& bus_address)
    : service_(std::make_unique<BusService>(bus_address)) {
    if (sd_bus_add_object_vtable(service_->bus(), nullptr, "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", kNotificationVtable, this) < 0)
        throw std::runtime_error("cannot serve org.freedesktop.Notifications");
    service_->request_name("org.freedesktop.Notifications");
    service_->start();
}

NotificationServer::~NotificationServer() {
    // Stops serving first, for the same reason as in TrayWatcher: the handlers use members that
    // are destroyed before service_.
    service_->stop();
}

std::vector<ShownNotification> NotificationServer::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

}  // namespace orvel::test
