#pragma once
// The runtime facts of the desktop integration for the Diagnostics tab and
// the report, and the health check whose keys belong to another platform.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop_session.hpp"

namespace orvel::diagnostics {

using TextPairs = std::vector<std::pair<std::string, std::string>>;

struct SystemInfo {
    std::string os_name = "linux";
    std::string os_version = "linux x86_64";
    std::string architecture = "x86_64";
    std::string orvel_config_path;
    bool orvel_config_exists = false;
    std::string app_version;
    std::string exe_path;
    std::uint32_t pid = 0;
    std::string desktop_environment;
    std::string session_type;
    bool panel_bus_serving = false;
    std::optional<std::uint32_t> panel_bus_owner_pid;
    bool applet_connected = false;
    bool shell_watches_modifiers = false;
    bool applet_update_pending = false;
    TextPairs modifier_chords;
    std::string portal_status;
    TextPairs portal_bound_shortcuts;
    std::vector<std::pair<std::string, std::optional<std::string>>> gnome_saved_shortcuts;
    std::optional<std::string> audio_device_config;
    std::vector<std::string> detected_microphones;
};
void to_json(nlohmann::ordered_json& out, const SystemInfo& info);

struct HealthCheckResult {
    std::string dism_status;
    bool vc_redist_installed = true;
    std::string windows_version;
    std::vector<std::string> recommendations;
};
void to_json(nlohmann::ordered_json& out, const HealthCheckResult& r);

// Never fails: a fact that cannot be learnt takes its empty value.
SystemInfo gather_system_info(const platform::DesktopSession& session);
HealthCheckResult run_health_check();

// The bus daemon's answer for the process owning `name`; none on any failure.
std::optional<std::uint32_t> bus_name_owner_pid(const std::string& name);

}  // namespace orvel::diagnostics
