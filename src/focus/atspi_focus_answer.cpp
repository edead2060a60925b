// GNOME: mutter tells no other program which Wayland window is active, but
// the applications themselves tell the accessibility bus: the frame whose
// state holds "active" is the window in front. Applications that do not speak
// to that bus (xterm, most X11 clients) are known from the X server instead;
// a native window of such an application cannot be confirmed at all.
// Nothing native can be brought back to the front from outside mutter; an
// X11 window can, through the window manager's _NET_ACTIVE_WINDOW.
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "focus/focus_answer.hpp"
#include "focus/focus_linux.hpp"
#include "identity/process_match.hpp"
#include "log/log.hpp"

namespace orvel::focus {
namespace {

constexpr const char* kAtspiAnswerLog = "orvel_voice::focus_linux";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
// Applications answer on their own threads; one that hangs must not hold up
// a dictation for long.
constexpr std::uint64_t kAtspiCallTimeoutUs = 400'000;
constexpr auto kAtspiWalkLimit = std::chrono::seconds(2);
constexpr std::uint32_t kStateActive = 1;  // ATSPI_STATE_ACTIVE

struct AtspiBusError {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~AtspiBusError() { sd_bus_error_free(&e); }
};

struct AtspiMessage {
    sd_bus_message* m = nullptr;
    ~AtspiMessage() { sd_bus_message_unref(m); }
};

struct ObjectRef {
    std::string bus_name;
    std::string path;
};

int call(sd_bus* bus, const ObjectRef& object, const char* interface, const char* method,
         AtspiMessage& reply, const char* signature = nullptr, const char* a = nullptr,
         const char* b = nullptr) {
    AtspiMessage msg;
    int r = sd_bus_message_new_method_call(bus, &msg.m, object.bus_name.c_str(),
                                           object.path.c_str(), interface, method);
    if (r < 0) return r;
    if (signature) {
        r = b ? sd_bus_message_append(msg.m, signature, a, b)
              : sd_bus_message_append(msg.m, signature, a);
        if (r < 0) return r;
    }
    AtspiBusError err;
    return sd_bus_call(bus, msg.m, kAtspiCallTimeoutUs, &err.e, &reply.m);
}

std::vector<ObjectRef> children(sd_bus* bus, const ObjectRef& object) {
    std::vector<ObjectRef> out;
    AtspiMessage reply;
    if (call(bus, object, kAccessible, "GetChildren", reply) < 0) return out;
    if (sd_bus_message_enter_container(reply.m, 'a', "(so)") < 0) return out;
    const char* name = nullptr;
    const char* path = nullptr;
    while (sd_bus_message_read(reply.m, "(so)", &name, &path) > 0)
        out.push_back({name ? name : "", path ? path : ""});
    return out;
}

bool is_active(sd_bus* bus, const ObjectRef& object) {
    AtspiMessage reply;
    if (call(bus, object, kAccessible, "GetState", reply) < 0) return false;
    if (sd_bus_message_enter_container(reply.m, 'a', "u") < 0) return false;
    std::uint32_t first = 0;
    if (sd_bus_message_read(reply.m, "u", &first) <= 0) return false;
    return (first >> kStateActive) & 1u;
}

std::string accessible_name(sd_bus* bus, const ObjectRef& object) {
    AtspiMessage reply;
    if (call(bus, object, "org.freedesktop.DBus.Properties", "Get", reply, "ss", kAccessible,
             "Name") < 0)
        return {};
    const char* name = nullptr;
    if (sd_bus_message_read(reply.m, "v", "s", &name) < 0 || !name) return {};
    return name;
}

std::uint32_t pid_of(sd_bus* bus, const std::string& bus_name) {
    AtspiMessage reply;
    const ObjectRef daemon{"org.freedesktop.DBus", "/org/freedesktop/DBus"};
    if (call(bus, daemon, "org.freedesktop.DBus", "GetConnectionUnixProcessID", reply, "s",
             bus_name.c_str()) < 0)
        return 0;
    std::uint32_t pid = 0;
    if (sd_bus_message_read(reply.m, "u", &pid) < 0) return 0;
    return pid;
}

class AtspiFocusAnswer final : public FocusAnswer {
public:
    ~AtspiFocusAnswer() override {
        if (bus_) sd_bus_flush_close_unref(bus_);
    }

    std::string_view name() const override { return "atspi"; }

    std::optional<FrontWindow> front_window() override {
        std::lock_guard lock(mutex_);
        if (!connect_locked()) return std::nullopt;
        const auto deadline = std::chrono::steady_clock::now() + kAtspiWalkLimit;
        const ObjectRef root{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
        const auto own = static_cast<std::uint32_t>(::getpid());
        for (const auto& app : children(bus_, root)) {
            if (std::chrono::steady_clock::now() > deadline) break;
            for (const auto& window : children(bus_, app)) {
                if (!is_active(bus_, window)) continue;
                FrontWindow w;
                w.pid = pid_of(bus_, app.bus_name);
                if (w.pid == own) break;  // our own windows are known from the X server
                w.title = accessible_name(bus_, window);
                w.app_id = identity::process_name_from_pid(w.pid).value_or("");
                if (w.app_id.empty()) w.app_id = accessible_name(bus_, app);
                w.handle = app.bus_name + window.path;
                return w;
            }
        }
        return std::nullopt;
    }

    bool activate(const FrontWindow& window) override {
        if (window.x11_window == 0) return false;
        return restore_x11_ewmh(window.x11_window);
    }

private:
    // The accessibility bus is a bus of its own, its address given on the
    // session bus.
    bool connect_locked() {
        if (bus_ && sd_bus_is_open(bus_) > 0) return true;
        if (bus_) {
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
        }
        sd_bus* session = nullptr;
        if (sd_bus_open_user(&session) < 0) return false;
        AtspiBusError err;
        AtspiMessage reply;
        int r = sd_bus_call_method(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                   "GetAddress", &err.e, &reply.m, "");
        const char* address = nullptr;
        if (r >= 0) r = sd_bus_message_read(reply.m, "s", &address);
        std::string where = r >= 0 && address ? address : "";
        sd_bus_flush_close_unref(session);
        if (where.empty()) {
            log::debug(kAtspiAnswerLog, "accessibility bus unavailable");
            return false;
        }
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return false;
        if (sd_bus_set_address(bus, where.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0) {
            sd_bus_flush_close_unref(bus);
            return false;
        }
        bus_ = bus;
        return true;
    }

    std::mutex mutex_;
    sd_bus* bus_ = nullptr;
};

}  // namespace

std::shared_ptr<FocusAnswer> make_atspi_focus_answer() {
    return std::make_shared<AtspiFocusAnswer>();
}

}  // namespace orvel::focus
