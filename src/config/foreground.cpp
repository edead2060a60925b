#include "config/foreground.hpp"

#include <filesystem>

#include "common/text.hpp"
#include "config/mode_catalog.hpp"
#include "config/mode_resolution.hpp"
#include "config/privacy.hpp"
#include "focus/active_window.hpp"
#include "identity/neighbours.hpp"
#include "log/log.hpp"
#include "net/body_text.hpp"
#include "stt/model_store.hpp"

namespace orvel::config {

namespace {

constexpr std::string_view kDefaultLocalModel = "sensevoice";

bool local_provider(std::string_view provider) {
    return text::eq_ignore_ascii_case(provider, "local");
}

const DictationMode* find_mode(const AppConfig& settings, std::string_view id) {
    for (const auto& m : settings.modes)
        if (m.id == id) return &m;
    return nullptr;
}

void force_local(STTConfig& stt) {
    stt.mode = STTMode::Local;
    stt.provider = "local";
    if (!stt.local_model || text::is_blank(*stt.local_model))
        stt.local_model = std::string(kDefaultLocalModel);
}

}  // namespace

std::optional<ForegroundPair> get_foreground_app() {
    auto active = focus::query_active_window();
    if (!active) return std::nullopt;
    return foreground_pair_from(*active);
}

ForegroundPair foreground_pair_from(const focus::ActiveWindow& active) {
    std::string name;
    if (active.pid != 0) name = process_name_from_pid_unix(active.pid).value_or("");
    if (name.empty() && !active.exe_path.empty()) {
        std::string file = std::filesystem::path(active.exe_path).filename().string();
        if (text::is_valid_utf8(file)) name = std::move(file);
    }
    return ForegroundPair(std::move(name), active.title);
}

std::optional<std::string> process_name_from_pid_unix(std::uint32_t pid) {
    auto name = identity::neighbours().process_name_from_pid(pid);
    if (!name || name->empty()) return std::nullopt;
    return net::lossy_utf8(*name);
}

bool is_orvel_process(std::string_view process_name) {
    return identity::neighbours().is_orvel_process(process_name);
}

std::optional<ForegroundPair> resolve_external_foreground_app(
    const std::optional<ForegroundPair>& live, const std::optional<ForegroundPair>& remembered) {
    if (!live || is_orvel_process(live->first)) return remembered;
    return live;
}

std::optional<ForegroundPair> auto_activate_tick_from_live_foreground(
    const std::optional<ForegroundPair>& live) {
    if (!live || text::is_blank(live->first) || is_orvel_process(live->first)) {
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
    if (const auto* mode = find_user_active_mode(settings)) {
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
        return effective_stt_config_for_foreground(settings, front->first, front->second);
    }
    if (const auto* mode = find_user_active_mode(settings))
        return effective_stt_for_mode(settings, *mode);
    return settings.stt_config;
}

}  // namespace orvel::config
