// The Diagnostics tab's commands through the dispatcher over a private data
// directory: probe rows and the logging raised while a probe runs, the saved
// Markdown report (rows taken once, log excerpt redacted), the system
// information, the polish capture folder and the log downloads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/settings_services.hpp"
#include "commands_fixture.hpp"
#include "config/version.hpp"
#include "diagnostics/test_rows.hpp"
#include "log/log.hpp"
#include "logger/app_log.hpp"
#include "peers/env_vars.hpp"
#include "peers/session_value.hpp"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;

class DiagnosticsCmdsTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        // The program's logger, as the process entry installs it.
        app_log::init(config::LoggingConfig{});
        saved_logging = app_log::current_config();
        (void)diagnostics::drain_diagnostic_test_results();
    }
    void TearDown() override {
        app_log::reconfigure(saved_logging);
        CommandsTest::TearDown();
    }

    std::vector<diagnostics::TestResult> rows() {
        auto r = diagnostics::drain_diagnostic_test_results();
        for (const auto& row : r) diagnostics::push_diagnostic_test_result(row);
        return r;
    }

    fs::path report_path(const std::string& shown) {
        // The reply names the file with "~" for the home directory.
        std::string p = shown;
        if (p.starts_with("~")) p = std::string(std::getenv("HOME")) + p.substr(1);
        return p;
    }

    config::LoggingConfig saved_logging;
};

TEST_F(DiagnosticsCmdsTest, ConfigAnalysisReadsTheFileOnDiskAndLeavesARow) {
    start([](config::AppConfig& c) {
        c.dictation_enabled = true;
        c.hotkey = "Ctrl+Space";
        c.toggle_dictation_hotkey = "Ctrl+Shift+T";
    });
    auto ok = call("analyze_orvel_config_diagnostic");
    ASSERT_TRUE(ok.ok) << ok.text;
    auto v = ok.value();
    EXPECT_EQ(v["config_exists"], true);
    EXPECT_EQ(v["hotkey"], "Ctrl+Space");
    EXPECT_EQ(v["parsing_errors"].size(), 0u);
    // The data directory is outside the home directory here: it is named as it is.
    const std::string shown = (data.dir() / "config.json").string();
    EXPECT_EQ(v["config_path"], shown);

    { std::ofstream(data.dir() / "config.json", std::ios::trunc) << "{ broken"; }
    auto broken = call("analyze_orvel_config_diagnostic");
    ASSERT_TRUE(broken.ok) << broken.text;
    EXPECT_EQ(broken.value()["parsing_errors"].size(), 1u);

    fs::remove(data.dir() / "config.json");
    auto missing = call("analyze_orvel_config_diagnostic");
    ASSERT_TRUE(missing.ok) << missing.text;
    EXPECT_EQ(missing.value()["recording_mode"], "Unknown");
    EXPECT_EQ(missing.value()["parsing_errors"], json::array({"Config file not found"}));

    auto r = rows();
    ASSERT_EQ(r.size(), 3u);
    for (const auto& row : r) EXPECT_EQ(row.test_name, "Analyze config");
    EXPECT_EQ(r[0].status, "pass");
    EXPECT_EQ(r[0].details, "path=" + shown + " exists=true dictation_enabled=true");
    EXPECT_EQ(r[1].status, "fail");
    EXPECT_EQ(r[1].errors.size(), 1u);
    EXPECT_EQ(r[2].status, "fail");
    EXPECT_EQ(r[2].errors, std::vector<std::string>{"Config file not found"});
}

TEST_F(DiagnosticsCmdsTest, ProbesLogWhileLoggingIsOffAndRestoreItAfterwards) {
    start();
    config::LoggingConfig off;
    off.enabled = false;
    off.level = config::LogLevel::Error;
    off.max_records = 50;
    app_log::reconfigure(off);

    auto health = call("run_system_health_check");
    ASSERT_TRUE(health.ok) << health.text;
    auto v = health.value();
    EXPECT_EQ(v["dism_status"], "N/A (not Windows)");
    EXPECT_EQ(v["windows_version"], "linux x86_64");
    EXPECT_EQ(v["registry_checks"], json::array());
    EXPECT_EQ(v["recommendations"].size(), 1u);
    if (!config::is_prerelease_build()) {
        EXPECT_EQ(app_log::current_config(), off);
    }

    const std::string snapshot = app_log::get_snapshot();
    EXPECT_NE(snapshot.find("[DIAGNOSTIC] DISM status: N/A (not Windows)"), std::string::npos)
        << snapshot;

    auto hook = call("run_hook_installation_test");
    ASSERT_TRUE(hook.ok) << hook.text;
    EXPECT_EQ(hook.value()["hook_handle"], "N/A");

    auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].test_name, "System health (DISM)");
    EXPECT_EQ(r[0].status, "info");
    EXPECT_EQ(r[0].details, "dism_status=N/A (not Windows) vc_redist=true");
    EXPECT_EQ(r[1].test_name, "Hook install probe");
    EXPECT_EQ(r[1].status, "pass");
    EXPECT_EQ(r[1].details, "hook_handle=N/A error_code=0 thread_id=0");
    EXPECT_EQ(r[1].recommendations.size(), 2u);
}

TEST_F(DiagnosticsCmdsTest, ArgumentsAreCheckedBeforeAProbeRunsAndABadHotkeyAnswersAtOnce) {
    start();
    auto no_secs = call("run_key_capture_test");
    EXPECT_FALSE(no_secs.ok);
    EXPECT_NE(no_secs.text.find("durationSecs"), std::string::npos) << no_secs.text;
    auto typed = call("run_hotkey_matching_test", {{"hotkeyStr", 5}});
    EXPECT_FALSE(typed.ok);
    EXPECT_TRUE(rows().empty());

    auto bad = call("run_hotkey_matching_test", {{"hotkeyStr", "Ctrl+Nope"}});
    ASSERT_TRUE(bad.ok) << bad.text;
    auto v = bad.value();
    EXPECT_EQ(v["parsed_successfully"], false);
    EXPECT_EQ(v["would_trigger"], false);
    EXPECT_EQ(v["test_events"], json::array());
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].test_name, "Hotkey match (10s)");
    EXPECT_EQ(r[0].status, "fail");
    EXPECT_EQ(r[0].details, "hotkey=Ctrl+Nope parsed=false would_trigger=false");
}

// The window asks for the desktop the program detected at start-up, as one
// word, whatever the environment says now.
TEST_F(DiagnosticsCmdsTest, DesktopEnvironmentIsTheSessionsOneWord) {
    start();
    EnvVars vars;
    vars.set("XDG_CURRENT_DESKTOP", "XFCE");
    state->desktop = test::session_value("gnome", false);
    state->desktop.current_desktop = "ubuntu:GNOME";
    auto gnome = call("get_desktop_environment");
    ASSERT_TRUE(gnome.ok) << gnome.text;
    EXPECT_EQ(gnome.value(), "gnome");
    state->desktop = test::session_value("linux", false);
    EXPECT_EQ(call("get_desktop_environment", json()).value(), "linux");
    // Neither an X display nor a key the probe can name: no answer either way.
    EXPECT_EQ(call("check_hotkey_conflict", {{"hotkey", "ctrl+alt+space"}}).text, "null");
}

TEST_F(DiagnosticsCmdsTest, ModifierSnapshotAndSystemInformation) {
    start([](config::AppConfig& c) { c.audio_device = "hw:7"; });
    state->desktop = test::session_value("kde", false);
    state->desktop.desktop_session = "plasma";

    auto mods = call("get_modifier_state");
    ASSERT_TRUE(mods.ok) << mods.text;
    EXPECT_EQ(mods.value(), json::array({false, false, false, false}));
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].test_name, "Modifier state snapshot");
    EXPECT_EQ(r[0].details, "ctrl=false alt=false shift=false meta=false");

    auto info = call("get_diagnostic_system_info");
    ASSERT_TRUE(info.ok) << info.text;
    auto v = info.value();
    EXPECT_EQ(v["os_name"], "linux");
    EXPECT_EQ(v["os_version"], "linux x86_64");
    EXPECT_EQ(v["desktop_environment"], "plasma");
    EXPECT_EQ(v["session_type"], "");
    EXPECT_EQ(v["orvel_config_exists"], true);
    EXPECT_EQ(v["audio_device_config"], "hw:7");
    EXPECT_EQ(v["pid"], static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(v["panel_bus_serving"], false);
    // No session bus in this isolated environment.
    EXPECT_TRUE(v["panel_bus_owner_pid"].is_null());
    EXPECT_EQ(rows().size(), 1u);  // the system information leaves no row

    { std::ofstream(data.dir() / "config.json", std::ios::trunc) << "[1,"; }
    auto broken = call("get_diagnostic_system_info");
    ASSERT_TRUE(broken.ok) << broken.text;
    EXPECT_EQ(broken.value()["orvel_config_exists"], true);
    EXPECT_TRUE(broken.value()["audio_device_config"].is_null());
    EXPECT_EQ(broken.value()["modifier_chords"], json::array());
}

TEST_F(DiagnosticsCmdsTest, SavedReportTakesTheRowsOnceAndHoldsNoPlantedSecret) {
    start();
    ASSERT_TRUE(call("run_system_health_check").ok);
    ASSERT_TRUE(call("get_modifier_state").ok);
    // A line with credentials as careless code might write it.
    {
        diagnostics::RaisedLogging raised;
        log::info("orvel_voice::tests",
                  "calling provider with api_key=sk-live-0123456789abcdef "
                  "Authorization: Bearer tok.abc-123 for ann@example.com");
    }

    auto generated = call("generate_diagnostics_report");
    ASSERT_TRUE(generated.ok) << generated.text;
    EXPECT_EQ(generated.value()["tests"], json::array());
    EXPECT_EQ(rows().size(), 2u);  // generating keeps the queue

    auto saved = call("save_diagnostics_report_to_file");
    ASSERT_TRUE(saved.ok) << saved.text;
    const fs::path path = report_path(saved.value().get<std::string>());
    EXPECT_EQ(path.parent_path(), data.dir() / "diagnostics");
    EXPECT_TRUE(path.filename().string().starts_with("orvel-diagnostics-"));
    const std::string md = read_file(path);
    EXPECT_NE(md.find("### System health (DISM)\n- **Status:** info\n"), std::string::npos) << md;
    EXPECT_NE(md.find("### Modifier state snapshot\n"), std::string::npos);
    EXPECT_NE(md.find("Saving diagnostic report (2 structured test row(s))"), std::string::npos);
    EXPECT_NE(md.find("calling provider with"), std::string::npos) << md;
    for (const char* secret : {"sk-live-0123456789abcdef", "tok.abc-123", "ann@example.com"})
        EXPECT_EQ(md.find(secret), std::string::npos) << secret << "\n" << md;
    EXPECT_TRUE(rows().empty());

    auto again = call("save_diagnostics_report_to_file");
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_NE(read_file(report_path(again.value().get<std::string>()))
                  .find("## Tests\n\n_No structured test rows were attached._"),
              std::string::npos);
}

TEST_F(DiagnosticsCmdsTest, PolishCaptureFolderStatusAndClear) {
    start();
    auto st = call("get_llm_polish_capture_status");
    ASSERT_TRUE(st.ok) << st.text;
    const fs::path dir = data.dir() / "diagnostics" / "llm-polish";
    EXPECT_EQ(st.value()["dir_path"], dir.string());
    EXPECT_EQ(st.value()["readme_present"], false);
    EXPECT_EQ(st.value()["record_count"], 0);
    EXPECT_FALSE(fs::exists(dir));

    ASSERT_TRUE(call("clear_llm_polish_capture").ok);
    EXPECT_TRUE(fs::is_regular_file(dir / "README.md"));
    EXPECT_FALSE(fs::exists(dir / "sessions.jsonl"));

    { std::ofstream(dir / "sessions.jsonl") << "{\"a\":1}\n\n  \n{\"b\":2}\n"; }
    auto counted = call("get_llm_polish_capture_status");
    ASSERT_TRUE(counted.ok);
    EXPECT_EQ(counted.value()["record_count"], 2);
    EXPECT_EQ(counted.value()["readme_present"], true);

    ASSERT_TRUE(call("clear_llm_polish_capture").ok);
    EXPECT_EQ(fs::file_size(dir / "sessions.jsonl"), 0u);
    EXPECT_EQ(call("get_llm_polish_capture_status").value()["record_count"], 0);
}

TEST_F(DiagnosticsCmdsTest, TelemetryStateKeepsItsSession) {
    start();
    auto a = call("get_beta_telemetry_state");
    auto b = call("get_beta_telemetry_state");
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.value()["session_id"], b.value()["session_id"]);
    EXPECT_EQ(a.value()["session_id"].get<std::string>().size(), 36u);
    EXPECT_EQ(a.value()["beta_build"], a.value()["telemetry_forced"]);
    EXPECT_EQ(a.value()["beta_build"], config::is_prerelease_build());
}

TEST_F(DiagnosticsCmdsTest, LogSnapshotGoesWhereTheDialogSays) {
    start();
    std::vector<shell::SaveDialogRequest> asked;
    std::optional<fs::path> answer;
    settings_services->save_file_dialog = [&](const shell::SaveDialogRequest& r) {
        asked.push_back(r);
        return answer;
    };
    config::LoggingConfig on;
    on.enabled = true;
    on.level = config::LogLevel::Info;
    app_log::reconfigure(on);
    log::info("orvel_voice::tests", "a line for the saved \"snapshot\"");

    auto cancelled = call("save_log_to_file");
    EXPECT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.text, "Save cancelled");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].filter_name, "Log");
    EXPECT_EQ(asked[0].filter_pattern, "*.log");
    EXPECT_TRUE(asked[0].suggested_name.starts_with("orvel-log-"));
    EXPECT_EQ(asked[0].suggested_name.size(), std::string("orvel-log-20250101-120000.log").size());

    answer = data.dir() / "saved.log";
    auto saved = call("save_log_to_file");
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.text, "null");
    EXPECT_EQ(read_file(*answer), app_log::get_snapshot());
    EXPECT_NE(read_file(*answer).find("a line for the saved \"snapshot\""), std::string::npos);

    answer = data.dir() / "table.csv";
    auto csv = call("save_logs_csv_to_file");
    ASSERT_TRUE(csv.ok) << csv.text;
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2].filter_name, "CSV");
    EXPECT_TRUE(asked[2].suggested_name.starts_with("orvel-logs-"));
    const std::string table = read_file(*answer);
    EXPECT_TRUE(table.starts_with("id,level,message,module,timestamp\n")) << table;
    EXPECT_NE(table.find(R"("INFO","a line for the saved ""snapshot""","orvel_voice::tests")"),
              std::string::npos)
        << table;

    answer = data.dir() / "no-such-dir" / "x.log";
    auto unwritable = call("save_log_to_file");
    EXPECT_FALSE(unwritable.ok);
    EXPECT_FALSE(unwritable.text.empty());
}

}  // namespace
}  // namespace orvel::test
