/*
 * Checks the settings file for problems that would keep dictation hotkeys from working and returns
 * them as errors, warnings and recommendations. analyze_config finds and reads the file, then
 * hands its text to analyze_config_document, which does the checks without touching the disk. A
 * missing, unreadable or malformed file still yields an analysis; only an unknown settings
 * directory is returned as an error. Values of an unexpected type are not reported as parsing
 * errors.
 */
#include "diagnostics/config_analyzer.hpp"

#include <fmt/format.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "config/paths.hpp"
#include "logger/app_log.hpp"

namespace orvel::diagnostics {

namespace {

constexpr std::string_view kLog = "orvel_voice::diagnostics::config_analyzer";

// Makes an unset value and an empty one distinct in the log: None against Some("").
std::string debug_option(const std::optional<std::string>& v) {
    if (!v) return "None";
    std::string out = "Some(\"";
    for (char c : *v) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\")";
}

std::size_t part_count(const std::string& hotkey) {
    std::size_t n = 0;
    std::size_t start = 0;
    // Counts the non-blank pieces between plus signs: "Ctrl + Win" gives 2, "Ctrl+" gives 1 and an
    // empty text 0. The loop ends because the last piece sets end to the size, which moves start
    // one past it.
    while (start <= hotkey.size()) {
        std::size_t end = hotkey.find('+', start);
        if (end == std::string::npos) end = hotkey.size();
        std::string_view part(hotkey.data() + start, end - start);
        while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front())))
            part.remove_prefix(1);
        while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back())))
            part.remove_suffix(1);
        if (!part.empty()) ++n;
        start = end + 1;
    }
    return n;
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// For a file that is there but cannot be used, so config_exists is true and the remaining fields
// keep their defaults.
ConfigAnalysis unreadable(std::string path, std::string error, std::string recommendation) {
    ConfigAnalysis a;
    a.config_path = std::move(path);
    a.config_exists = true;
    a.parsing_errors.push_back(std::move(error));
    a.recommendations.push_back(std::move(recommendation));
    return a;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const ConfigAnalysis& a) {
    out = nlohmann::ordered_json::object();
    out["config_path"] = a.config_path;
    out["config_exists"] = a.config_exists;
    // An unset hotkey is written as null, so the key is present either way.
    out["hotkey"] = a.hotkey ? nlohmann::ordered_json(*a.hotkey) : nullptr;
    out["toggle_hotkey"] = a.toggle_hotkey ? nlohmann::ordered_json(*a.toggle_hotkey) : nullptr;
    out["dictation_enabled"] = a.dictation_enabled;
    out["recording_mode"] = a.recording_mode;
    out["parsing_errors"] = a.parsing_errors;
    out["warnings"] = a.warnings;
    out["recommendations"] = a.recommendations;
}

ConfigAnalysis analyze_config_document(std::string display_path, std::string_view text) {
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    // The first parse reports failure without throwing, so the second one runs only for bad input,
    // to obtain the message. An empty text ends up here too.
    if (doc.is_discarded()) {
        // The parser's own message is only available from the throwing form.
        std::string reason = "invalid JSON";
        try {
            auto strict = nlohmann::json::parse(text);
            (void)strict;
        } catch (const nlohmann::json::exception& e) {
            reason = e.what();
        }
        return unreadable(std::move(display_path), "Failed to parse JSON: " + reason,
                          "Config may be corrupted. Back up and remove config.json, then restart "
                          "Orvel.");
    }

    ConfigAnalysis a;
    a.config_path = std::move(display_path);
    a.config_exists = true;
    // A root that is not an object, such as [], acts like an object without members, so the checks
    // go on with defaults.
    auto member = [&doc](const char* key) -> const nlohmann::json* {
        if (!doc.is_object()) return nullptr;
        auto it = doc.find(key);
        return it == doc.end() ? nullptr : &*it;
    };
    if (auto* v = member("hotkey"); v && v->is_string()) a.hotkey = v->get<std::string>();
    if (auto* v = member("toggle_dictation_hotkey"); v && v->is_string())
        a.toggle_hotkey = v->get<std::string>();
    if (auto* v = member("dictation_enabled"); v && v->is_boolean())
        a.dictation_enabled = v->get<bool>();
    // Missing or null means "Both", a string is taken as it stands, and any other type, such as
    // the number 3, becomes "Unknown".
    const nlohmann::json* mode = member("recording_mode");
    if (!mode || mode->is_null())
        a.recording_mode = "Both";
    else if (mode->is_string())
        a.recording_mode = mode->get<std::string>();
    else
        a.recording_mode = "Unknown";

    log::info(kLog, "[DIAGNOSTIC] hotkey={} toggle={} dictation_enabled={} recording_mode={}",
              debug_option(a.hotkey), debug_option(a.toggle_hotkey), a.dictation_enabled,
              a.recording_mode);

    if (!a.dictation_enabled) {
        a.warnings.emplace_back(
            "Dictation is disabled in config — hotkeys will not start recording.");
        a.recommendations.emplace_back(
            "Enable dictation in Settings or set dictation_enabled to true.");
    }
    // In mode "Both" with neither hotkey set, this warning is joined by the two mode warnings
    // further down.
    if (!a.hotkey && !a.toggle_hotkey) {
        a.warnings.emplace_back("No hold or toggle hotkey is configured.");
        a.recommendations.emplace_back("Configure at least one dictation hotkey in Settings.");
    }
    if (a.hotkey) {
        const std::string l = lower(*a.hotkey);
        // A substring search, so "Ctrl+Win" and "Windows+H" both match once lowercased. The result
        // is advice, not a warning.
        if (l.find("win") != std::string::npos || l.find("meta") != std::string::npos)
            a.recommendations.emplace_back(
                "This hotkey uses the Windows key — ensure Group Policy / registry is not "
                "blocking it (e.g. NoWinKeys).");
        // A lone key such as "F9" counts as one part and is warned about.
        if (part_count(*a.hotkey) < 2)
            a.warnings.push_back(fmt::format(
                "Hold hotkey \"{}\" has fewer than two parts — use modifier+key (e.g. Ctrl+Win).",
                *a.hotkey));
    }
    if (a.toggle_hotkey && part_count(*a.toggle_hotkey) < 2)
        a.warnings.push_back(fmt::format(
            "Toggle hotkey \"{}\" has fewer than two parts — use modifier+key.", *a.toggle_hotkey));

    const std::string& m = a.recording_mode;
    // Keeps "Unknown" from reaching the last branch, which warns about unexpected values. The
    // comparisons are case-sensitive, so "both" does reach it.
    if (m == "Unknown") {
    } else if (m == "Toggle") {
        if (!a.toggle_hotkey)
            a.warnings.emplace_back("Recording mode is Toggle but no toggle hotkey is set.");
    } else if (m == "Hold") {
        if (!a.hotkey) a.warnings.emplace_back("Recording mode is Hold but no hold hotkey is set.");
    } else if (m == "Both") {
        if (!a.hotkey)
            a.warnings.emplace_back("Recording mode is Both (default) but no hold hotkey is set.");
        if (!a.toggle_hotkey)
            a.warnings.emplace_back(
                "Recording mode is Both (default) but no toggle hotkey is set.");
    } else {
        a.warnings.push_back("Unexpected recording_mode value: " + m);
    }
    return a;
}

Result<ConfigAnalysis> analyze_config() {
    auto dir = config::get_orvel_dir();
    if (!dir) return std::unexpected(dir.error());
    const std::filesystem::path path = *dir / "config.json";
    // This form goes into the log and the analysis, while the file is opened through the real
    // path. Valid UTF-8 matters because serializing the analysis to JSON would otherwise throw.
    const std::string shown = app_log::display_orvel_path(app_log::to_valid_utf8(path.string()));
    // The link itself is checked, not its target, so a dangling symlink counts as existing and
    // fails at the read step instead.
    std::error_code ec;
    (void)std::filesystem::symlink_status(path, ec);
    const bool exists = !ec;
    log::info(kLog, "[DIAGNOSTIC] Config path: {}, exists: {}", shown, exists);
    if (!exists) {
        ConfigAnalysis a;
        a.config_path = shown;
        a.parsing_errors.emplace_back("Config file not found");
        a.recommendations.emplace_back("Run Orvel at least once to create a default config.");
        a.recommendations.push_back("Expected file at: " + shown);
        return a;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buf;
    if (in) buf << in.rdbuf();
    // Catches a failed open as well as a read error. An empty file passes, since inserting nothing
    // marks buf as failed and not in, and is then reported as invalid JSON.
    if (!in || in.bad()) {
        const std::string reason = std::error_code(errno, std::generic_category()).message();
        return unreadable(shown, "Failed to read config: " + reason, "Check file permissions.");
    }
    return analyze_config_document(shown, buf.str());
}

}  // namespace orvel::diagnostics
