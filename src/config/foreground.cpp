#include "config/foreground.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <filesystem>
#include <mutex>

#include "common/text.hpp"
#include "config/mode_resolution.hpp"
#include "config/privacy.hpp"
#include "identity/neighbours.hpp"
#include "log/log.hpp"
#include "net/body_text.hpp"
#include "runtime/x11_display.hpp"
#include "stt/model_store.hpp"

namespace orvel::config {

namespace {

constexpr std::string_view kDefaultLocalModel = "sensevoice";

std::mutex& query_mutex() {
    static std::mutex m;
    return m;
}
ActiveWindowQuery& installed_query() {
    static ActiveWindowQuery q = query_active_window_x11;
    return q;
}

// A vanished window must not end the process through Xlib's default handler.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

std::optional<std::string> text_property(Display* d, Window w, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 4096, False, type, &actual, &format, &items, &after,
                           &data) != Success ||
        !data) {
        return std::nullopt;
    }
    std::optional<std::string> out;
    if (actual == type && format == 8) out = std::string(reinterpret_cast<char*>(data), items);
    XFree(data);
    return out;
}

std::optional<unsigned long> cardinal_property(Display* d, Window w, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 1, False, type, &actual, &format, &items, &after,
                           &data) != Success ||
        !data) {
        return std::nullopt;
    }
    std::optional<unsigned long> out;
    if (actual == type && format == 32 && items == 1) out = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return out;
}

bool local_provider(std::string_view provider) {
    return text::eq_ignore_ascii_case(provider, "local");
}

const DictationMode* find_mode(const AppConfig& settings, std::string_view id) {
    for (const auto& m : settings.modes)
        if (m.id == id) return &m;
    return nullptr;
}

const DictationMode* active_or_default_mode(const AppConfig& settings) {
    if (const auto* m = find_mode(settings, settings.active_mode_id)) return m;
    return find_mode(settings, "default");
}

void force_local(STTConfig& stt) {
    stt.mode = STTMode::Local;
    stt.provider = "local";
    if (!stt.local_model || text::is_blank(*stt.local_model))
        stt.local_model = std::string(kDefaultLocalModel);
}

}  // namespace

void set_active_window_query(ActiveWindowQuery query) {
    std::lock_guard lock(query_mutex());
    installed_query() = query ? std::move(query) : ActiveWindowQuery(query_active_window_x11);
}

std::optional<ActiveWindowInfo> query_active_window_x11() {
    auto shared = runtime::shared_x11_display();
    Display* d = shared.display();
    if (!d) return std::nullopt;
    XSync(d, False);
    auto previous = XSetErrorHandler(ignore_x_error);
    std::optional<ActiveWindowInfo> info;
    const Window root = DefaultRootWindow(d);
    const Atom active_atom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    if (auto active = cardinal_property(d, root, active_atom, XA_WINDOW); active && *active != 0) {
        const Window w = static_cast<Window>(*active);
        ActiveWindowInfo result;
        const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
        if (auto name = text_property(d, w, net_name, utf8)) {
            result.title = *name;
        } else if (auto legacy = text_property(d, w, XA_WM_NAME, XA_STRING)) {
            result.title = *legacy;
        }
        const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
        if (auto pid = cardinal_property(d, w, pid_atom, XA_CARDINAL); pid && *pid > 0) {
            result.pid = static_cast<std::uint32_t>(*pid);
            std::error_code ec;
            auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", ec);
            if (!ec) result.executable_path = exe.string();
        }
        info = std::move(result);
    }
    XSync(d, False);
    XSetErrorHandler(previous);
    return info;
}

std::optional<ForegroundApp> get_foreground_app() {
    ActiveWindowQuery query;
    {
        std::lock_guard lock(query_mutex());
        query = installed_query();
    }
    auto info = query ? query() : std::nullopt;
    if (!info) return std::nullopt;
    std::string name;
    if (info->pid) name = process_name_from_pid_unix(*info->pid).value_or("");
    if (name.empty() && info->executable_path) {
        std::string file = std::filesystem::path(*info->executable_path).filename().string();
        if (text::is_valid_utf8(file)) name = std::move(file);
    }
    return ForegroundApp{std::move(name), info->title};
}

std::optional<std::string> process_name_from_pid_unix(std::uint32_t pid) {
    auto name = identity::default_process_name_from_pid(pid);
    if (!name || name->empty()) return std::nullopt;
    return net::lossy_utf8(*name);
}

bool is_orvel_process(std::string_view process_name) {
    return identity::default_is_orvel_process(process_name);
}

std::optional<ForegroundApp> resolve_external_foreground_app(
    const std::optional<ForegroundApp>& live, const std::optional<ForegroundApp>& remembered) {
    if (!live || is_orvel_process(live->process_name)) return remembered;
    return live;
}

std::optional<ForegroundApp> auto_activate_tick_from_live_foreground(
    const std::optional<ForegroundApp>& live) {
    if (!live || text::is_blank(live->process_name) || is_orvel_process(live->process_name)) {
        return std::nullopt;
    }
    return live;
}

Result<STTConfig> apply_sensitive_force_local(const AppConfig& settings, STTConfig stt,
                                              std::string_view process_name,
                                              std::string_view window_title) {
    const auto& patterns = settings.privacy.sensitive_app_patterns;
    if (!settings.privacy.sensitive_app_detection || patterns.empty() ||
        !foreground_matches_sensitive_patterns(patterns, process_name, window_title)) {
        return stt;
    }
    log::info(kPrivacyLogTarget, "Sensitive app detected ({}), forcing Local STT", process_name);
    std::string candidate = stt.local_model && !text::is_blank(*stt.local_model)
                                ? *stt.local_model
                                : std::string(kDefaultLocalModel);
    if (!stt::is_installed(candidate)) {
        if (const auto* base = find_mode(settings, "default");
            base && local_provider(base->voice_model.provider)) {
            candidate = std::string(text::trim(base->voice_model.model_id));
            if (candidate.empty()) candidate = std::string(kDefaultLocalModel);
        }
        if (!stt::is_installed(candidate)) return fail("no usable local model is installed");
        stt.local_model = candidate;
    }
    force_local(stt);
    return stt;
}

STTConfig effective_stt_config_for_foreground(const AppConfig& settings,
                                              std::string_view process_name,
                                              std::string_view window_title) {
    STTConfig base;
    if (const auto* mode = active_or_default_mode(settings)) {
        base = effective_stt_for_mode(settings, *mode);
    } else {
        base = settings.stt_config;
        base.mode = STTMode::Cloud;
        base.provider = "groq";
    }
    auto forced = apply_sensitive_force_local(settings, base, process_name, window_title);
    if (forced) return std::move(*forced);
    // A sensitive application never gets cloud speech settings, even when
    // the dictation cannot succeed for want of a local model.
    force_local(base);
    return base;
}

STTConfig effective_stt_config(const AppConfig& settings) {
    if (auto front = get_foreground_app()) {
        return effective_stt_config_for_foreground(settings, front->process_name,
                                                   front->window_title);
    }
    if (const auto* mode = active_or_default_mode(settings))
        return effective_stt_for_mode(settings, *mode);
    return settings.stt_config;
}

}  // namespace orvel::config
