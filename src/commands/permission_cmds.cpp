/*
 * Answers what this Linux session allows and asks for the one consent that can be requested. The
 * two status commands build the same permission status from the desktop session and the portal's
 * consent, then shape it into different JSON. A repair checks the permission name and hands the
 * whole call to request_system_permission, which asks the portal and refreshes the tray. The
 * system's name takes its own path: one helper reads the text, os_release_from picks the fields,
 * and the command wraps them as JSON.
 */
#include "commands/permission_cmds.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include "app_state/app_state.hpp"
#include "commands/settings_services.hpp"
#include "common/text.hpp"
#include "diagnostics/permission_status.hpp"
#include "diagnostics/system_permission.hpp"
#include "injection/libei.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {

using ipc::Answer;
using ipc::Invocation;
using ipc::Reply;

namespace {

// Dictation switched on, as far as the settings can be read without waiting.
bool dictation_enabled_now(const Invocation& call) {
    auto state = call.state();
    if (!state) return false;
    // try_lock keeps the tray refresh from queueing behind a save that holds the config lock. A
    // busy lock, like a missing state, is answered with false.
    auto guard = state->config->try_lock();
    if (!guard) return false;
    return (*guard)->config().dictation_enabled;
}

std::string unquote(std::string_view v) {
    v = text::trim(v);
    // One matching outer pair is removed; a value that opens with one kind of quote and ends with
    // the other stays as it is. The size check matters for a lone quote character, which is its
    // own front and back.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

std::optional<std::string> read_os_release() {
    // The first file that opens supplies the whole text; the two are not merged.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::ostringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    return std::nullopt;
}

}  // namespace

namespace {

// Whether the portal's consent is held in this run (a kept session).
bool consent_held(const Invocation& call) {
    auto state = call.state();
    return state && state->portal_link && state->portal_link->consent_held();
}

}  // namespace

Answer get_permission_status(Invocation& call) {
    auto desktop = desktop_of(call.app);
    if (!desktop) return std::unexpected(desktop.error().message());
    return Reply::value(diagnostics::permission_status_json(
        diagnostics::current_permission_status(*desktop, consent_held(call))));
}

Answer get_runtime_capabilities(Invocation& call) {
    auto desktop = desktop_of(call.app);
    if (!desktop) return std::unexpected(desktop.error().message());
    return Reply::value(to_json(diagnostics::runtime_capabilities(
        diagnostics::current_permission_status(*desktop, consent_held(call)))));
}

runtime::Task<Answer> request_system_permission(Invocation call) {
    ORVEL_CO_ARG(permission, call.args().required<std::string>("permission"));
    // The error is kept here instead of being returned at once, so the tray refresh below runs
    // after a refusal as well as after a grant.
    std::optional<std::string> failure;
    if (permission == "accessibility") {
        auto state = call.state();
        if (!state) co_return std::unexpected(std::string("The program is not ready"));
        auto granted =
            co_await injection::libei::request_remote_desktop_permission(state->portal_link);
        if (!granted) failure = granted.error();
    } else if (auto uri = diagnostics::system_permission_uri("linux", permission); !uri) {
        // Any other name is just looked up: a failed lookup becomes the command's error, a
        // successful one ends in a null reply with nothing requested.
        failure = uri.error().message();
    }
    // The tray's permissions item follows the answer; its failure is no one's concern here.
    if (auto services = services_of(call.app))
        (*services)->apply_tray_menu_state(call.app, dictation_enabled_now(call));
    if (failure) co_return std::unexpected(std::move(*failure));
    co_return Reply::null();
}

runtime::Task<Answer> repair_system_permission(Invocation call) {
    ORVEL_CO_ARG(permission, call.args().required<std::string>("permission"));
    if (permission != "accessibility") {
        if (auto uri = diagnostics::system_permission_uri("linux", permission); !uri)
            co_return std::unexpected(uri.error().message());
        co_return std::unexpected("There is no system permission to repair for " + permission +
                                  " on Linux.");
    }
    auto requesting = request_system_permission(std::move(call));
    co_return co_await std::move(requesting);
}

OsRelease os_release_from(std::optional<std::string> text) {
    std::map<std::string, std::string> fields;
    if (text) {
        for (auto raw : text::split_lines(*text)) {
            const auto line = text::trim(raw);
            if (line.empty() || line.front() == '#') continue;
            const auto eq = line.find('=');
            if (eq == std::string_view::npos) continue;
            // The split is at the first '=', so a value may contain further ones. emplace keeps
            // the first value when a key repeats.
            fields.emplace(std::string(line.substr(0, eq)), unquote(line.substr(eq + 1)));
        }
    }
    auto field = [&fields](const char* key) -> std::string {
        auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    };
    OsRelease out;
    out.name = field("NAME");
    if (out.name.empty()) out.name = "linux";
    // With PRETTY_NAME="Example Linux 12" and VERSION_ID="12" the version is "Example Linux 12";
    // without PRETTY_NAME it is "12". An empty value falls through just as a missing key does.
    out.version = field("PRETTY_NAME");
    if (out.version.empty()) out.version = field("VERSION_ID");
    return out;
}

Answer get_os_release_info(Invocation&) {
    const OsRelease r = os_release_from(read_os_release());
    nlohmann::ordered_json j;
    j["name"] = r.name;
    j["version"] = r.version;
    return Reply::value(j);
}

}  // namespace orvel::commands
