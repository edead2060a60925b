#include "hotkey/kde_components.hpp"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hotkey/desktop_file.hpp"
#include "log/log.hpp"

namespace orvel::hotkey {
namespace {

constexpr const char* kAccelName = "org.kde.kglobalaccel";
constexpr const char* kComponentIface = "org.kde.kglobalaccel.Component";
constexpr std::uint64_t kAccelCallTimeoutUs = 2'000'000;

struct AccelBus {
    sd_bus* bus = nullptr;
    ~AccelBus() { sd_bus_flush_close_unref(bus); }
};

struct AccelReply {
    sd_bus_message* m = nullptr;
    ~AccelReply() { sd_bus_message_unref(m); }
};

struct AccelError {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~AccelError() { sd_bus_error_free(&e); }
};

bool call_accel(sd_bus* bus, const char* path, const char* iface, const char* member,
                AccelReply& reply) {
    AccelReply call;
    if (sd_bus_message_new_method_call(bus, &call.m, kAccelName, path, iface, member) < 0)
        return false;
    AccelError err;
    return sd_bus_call(bus, call.m, kAccelCallTimeoutUs, &err.e, &reply.m) >= 0;
}

std::vector<std::string> component_paths(sd_bus* bus) {
    std::vector<std::string> out;
    AccelReply reply;
    if (!call_accel(bus, "/kglobalaccel", "org.kde.KGlobalAccel", "allComponents", reply))
        return out;
    if (sd_bus_message_enter_container(reply.m, 'a', "o") < 0) return out;
    const char* path = nullptr;
    while (sd_bus_message_read(reply.m, "o", &path) > 0)
        if (path) out.emplace_back(path);
    return out;
}

std::string unique_name_of(sd_bus* bus, const std::string& path) {
    char* name = nullptr;
    AccelError err;
    if (sd_bus_get_property_string(bus, kAccelName, path.c_str(), kComponentIface, "uniqueName",
                                   &err.e, &name) < 0)
        return {};
    std::string out = name ? name : "";
    free(name);
    return out;
}

bool read_bool_answer(sd_bus* bus, const std::string& path, const char* member, bool& value) {
    AccelReply reply;
    if (!call_accel(bus, path.c_str(), kComponentIface, member, reply)) return false;
    int b = 0;
    if (sd_bus_message_read(reply.m, "b", &b) < 0) return false;
    value = b != 0;
    return true;
}

}  // namespace

bool is_own_token_component(std::string_view unique_name) {
    constexpr std::string_view prefix = "orvel_";
    if (!unique_name.starts_with(prefix) || unique_name.size() != prefix.size() + 32) return false;
    for (char c : unique_name.substr(prefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::size_t drop_stale_kde_components(std::string_view current_token) {
    AccelBus accel;
    if (sd_bus_open_user(&accel.bus) < 0) return 0;
    // Asked only while kglobalaccel runs: a call would start it elsewhere.
    if (sd_bus_get_name_creds(accel.bus, kAccelName, 0, nullptr) < 0) return 0;
    std::size_t dropped = 0;
    for (const auto& path : component_paths(accel.bus)) {
        const auto name = unique_name_of(accel.bus, path);
        if (name == current_token || !is_own_token_component(name)) continue;
        bool active = true;
        // A component in use is another Orvel's that runs now.
        if (!read_bool_answer(accel.bus, path, "isActive", active) || active) continue;
        bool removed = false;
        if (read_bool_answer(accel.bus, path, "cleanUp", removed) && removed) ++dropped;
    }
    if (dropped)
        log::info(kPortalTarget,
                  "Linux shortcut portal: removed {} shortcut set(s) an earlier start left with "
                  "Plasma, which held their keys",
                  dropped);
    return dropped;
}

}  // namespace orvel::hotkey
