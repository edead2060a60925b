/*
 * Builds a diagnostic report from the queued test rows, the system facts and the recent log, and
 * writes it as Markdown into the data directory. save_diagnostics_report runs the whole path: it
 * drains the rows, fills a DiagnosticReport through build_report while logging is raised, copies
 * the log entries, then passes both to save_report_markdown. That function formats the text with
 * report_markdown and writes it. to_json gives the same report as JSON, without the log.
 */
#include "diagnostics/report.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/text.hpp"
#include "config/paths.hpp"
#include "diagnostics/local_time.hpp"

namespace orvel::diagnostics {

namespace {

constexpr std::string_view kReportLog = "orvel_voice::diagnostics::commands";

// Two pairs come out as [(A, B), (C, D)], each text passed through text::debug_quoted; an empty
// list gives [].
std::string pairs_text(const TextPairs& pairs) {
    std::string out = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += ", ";
        out += "(" + text::debug_quoted(pairs[i].first) + ", " +
               text::debug_quoted(pairs[i].second) + ")";
    }
    return out + "]";
}

const char* bool_text(bool v) {
    return v ? "true" : "false";
}

}  // namespace

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output. Whatever `out` held before is replaced.
void to_json(nlohmann::ordered_json& out, const DiagnosticReport& r) {
    out = nlohmann::ordered_json::object();
    out["timestamp"] = r.timestamp;
    nlohmann::ordered_json info;
    to_json(info, r.system_info);
    out["system_info"] = std::move(info);
    // Starting from an explicit array makes a report without rows give [] instead of null.
    auto tests = nlohmann::ordered_json::array();
    for (const auto& t : r.tests) {
        nlohmann::ordered_json j;
        to_json(j, t);
        tests.push_back(std::move(j));
    }
    out["tests"] = std::move(tests);
    out["summary"] = r.summary;
}

// The values must follow the field order of DiagnosticReport. Braced initialisers run left to
// right, so the timestamp is taken before gather_system_info starts its bus call and device
// listing.
DiagnosticReport build_report(const platform::DesktopSession& session,
                              std::vector<TestResult> tests, std::string summary) {
    return {local_rfc3339(std::chrono::system_clock::now()), gather_system_info(session),
            std::move(tests), std::move(summary)};
}

// The System, Tests and Summary headings are always written, while the log section appears only
// when there are entries. Bool values and optional ones are spelled out, so a reader can tell
// "none" from a line that was left out.
std::string report_markdown(const DiagnosticReport& r, const std::vector<app_log::LogEntry>& log) {
    const SystemInfo& s = r.system_info;
    std::string t;
    t += "# Orvel diagnostic report\n\n";
    t += "**Generated:** " + r.timestamp + "\n\n";
    t += "## System\n\n";
    t += "- **App version:** " + s.app_version + "\n";
    t += fmt::format("- **Process:** pid {} ({})\n", s.pid, s.exe_path);
    t += "- **OS:** " + s.os_name + "\n";
    t += "- **Version:** " + s.os_version + "\n";
    t += "- **Arch:** " + s.architecture + "\n";
    // One known value is enough to print the line; the other side of the slash then stays blank.
    if (!s.desktop_environment.empty() || !s.session_type.empty())
        t += "- **Desktop / session:** " + s.desktop_environment + " / " + s.session_type + "\n";
    t += fmt::format("- **Config:** {} (exists: {})\n", s.orvel_config_path,
                     bool_text(s.orvel_config_exists));
    t += "- **Audio device setting:** " + s.audio_device_config.value_or("system default") + "\n";
    std::string mics;
    // The separator goes before each name but the first, so two devices read "A (default); B
    // [id]". An empty result is printed as "none".
    for (const auto& m : s.detected_microphones) mics += (mics.empty() ? "" : "; ") + m;
    t += "- **Detected microphones:** " + (mics.empty() ? std::string("none") : mics) + "\n";
    // An owner pid of 1234 prints as Some(1234) and a missing one as None, so no answer from the
    // bus cannot be taken for a process number.
    t += fmt::format(
        "- **Panel D-Bus (`org.orvel.Voice1`):** serving={} owner_pid={} applet_connected={} "
        "applet_update_pending={} shell_watches_modifiers={}\n",
        bool_text(s.panel_bus_serving),
        s.panel_bus_owner_pid ? fmt::format("Some({})", *s.panel_bus_owner_pid) : "None",
        bool_text(s.applet_connected), bool_text(s.applet_update_pending),
        bool_text(s.shell_watches_modifiers));
    t += "- **Modifier-only chords:** " + pairs_text(s.modifier_chords) + "\n";
    t += "- **GlobalShortcuts portal:** status=" + s.portal_status +
         " bound=" + pairs_text(s.portal_bound_shortcuts) + "\n";
    t += "\n## Tests\n\n";
    for (const auto& row : r.tests) {
        t += "### " + row.test_name + "\n";
        t += "- **Status:** " + row.status + "\n";
        t += fmt::format("- **Duration:** {} ms\n", row.duration_ms);
        t += "- **Details:** " + row.details + "\n";
        if (!row.errors.empty()) {
            t += "- **Errors:**\n";
            for (const auto& e : row.errors) t += "  - " + e + "\n";
        }
        if (!row.recommendations.empty()) {
            t += "- **Recommendations:**\n";
            for (const auto& e : row.recommendations) t += "  - " + e + "\n";
        }
        t += "\n";
    }
    if (r.tests.empty()) t += "_No structured test rows were attached._\n\n";
    if (!log.empty()) {
        t += "## Log excerpt\n\n```\n";
        for (const auto& e : log) {
            // The entry's own time of day, to the second.
            const std::string_view tod = e.time_of_day();
            // The first eight characters hold HH:MM:SS. Shorter text is taken whole, as substr
            // from position 0 cannot be out of range.
            t += fmt::format("[{}] [{}] {}\n", tod.substr(0, 8), e.level,
                             app_log::sanitize_log_text(e.message));
        }
        t += "```\n\n";
    }
    t += "## Summary\n\n" + r.summary + "\n";
    return t;
}

Result<std::string> save_report_markdown(const DiagnosticReport& report,
                                         const std::vector<app_log::LogEntry>& log) {
    auto dir = config::get_orvel_dir();
    if (!dir) return std::unexpected(dir.error());
    const auto folder = *dir / "diagnostics";
    std::error_code ec;
    // Creates missing parents too, and a folder that already exists is no error. With the
    // error_code overload a failure reaches the caller as a Result, not as an exception.
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("Failed to create diagnostics dir: " + ec.message());
    // The local time in the name goes down to the second, so two saves within the same second get
    // the same path.
    const auto name = "orvel-diagnostics-" +
                      local_strftime(std::chrono::system_clock::now(), "%Y-%m-%d-%H%M%S") + ".md";
    const auto path = folder / name;
    const std::string text = report_markdown(report, log);
    // Mode 0600 leaves the file to its owner alone, since it holds log text and system details.
    // The returned int is read as an errno value, hence generic_category for its message.
    if (int err = atomic_file::replace(path, text, 0600); err != 0)
        return fail("Failed to write report: " +
                    std::error_code(err, std::generic_category()).message());
    return app_log::redact_user_home_in_string(app_log::to_valid_utf8(path.string()));
}

Result<std::string> save_diagnostics_report(const platform::DesktopSession& session) {
    // The rows are taken out before anything slow starts; a probe that ends later has its row kept
    // for the next report.
    std::vector<TestResult> rows = drain_diagnostic_test_results();
    std::vector<app_log::LogEntry> excerpt;
    DiagnosticReport report;
    {
        // The inner block sets how long logging stays raised: the old settings are back before the
        // file is written, and the excerpt is copied out before that happens.
        RaisedLogging raised;
        // Must come before build_report, which takes the rows by move; rows.size() would no longer
        // give the count afterwards.
        log::info(kReportLog, "Saving diagnostic report ({} structured test row(s))", rows.size());
        report = build_report(session, std::move(rows), std::string(kSavedReportSummary));
        excerpt = app_log::recent_log_entries(200);
    }
    return save_report_markdown(report, excerpt);
}

}  // namespace orvel::diagnostics
