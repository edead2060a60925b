// app_log::init runs once per process, so each case runs in a fresh copy of
// this test program: the parent starts it with the case's name and a temp
// HOME, sends its stderr to a file and reads back a report of what the logger
// kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log/log.hpp"
#include "logger/app_log.hpp"
#include "logger/app_log_test_hooks.hpp"
#include "peers/test_env.hpp"

extern char** environ;

namespace orvel::app_log {
namespace {

using config::LoggingConfig;
using config::LogLevel;
using nlohmann::json;

constexpr const char* kChildVar = "ORVEL_TEST_LOG_INIT_CASE";
constexpr const char* kReportVar = "ORVEL_TEST_LOG_REPORT";
constexpr const char* kPrereleaseVar = "ORVEL_TEST_LOG_PRERELEASE";
constexpr const char* kT = "orvel_voice::test";

// --- child side ---------------------------------------------------------------

class ForeignLogger : public log::Logger {
public:
    bool wants(log::Level) const override { return true; }
    void log(log::Level, std::string_view, std::string) override {}
    void flush() override {}
};

// Plays one scenario in the child and writes the report. write_stderr is left unset among the
// outputs, so the logger's lines go to the real error stream, which the parent has sent to a file.
// A name without its own branch, such as "plain", takes the last one.
void run_case(const std::string& name) {
    // These are static because the logger is given the address of outputs and may use it until the
    // process ends, long after this function's locals.
    static std::mutex mu;
    static json rows = json::array();
    static json alerts = json::array();
    static test_hooks::Outputs outputs;
    outputs.send_row = [](DbLogRow row) {
        std::lock_guard lock(mu);
        rows.push_back({row.level, row.message, row.module, row.max_records});
    };
    outputs.queue_alert = [](std::string line) {
        std::lock_guard lock(mu);
        alerts.push_back(line);
    };
    outputs.flush_rows = [] {};
    test_hooks::set_outputs(&outputs);
    // Set before the branches below, since init reads the settings under this flag.
    if (const char* p = std::getenv(kPrereleaseVar)) test_hooks::set_prerelease(p[0] == '1');

    const LoggingConfig defaults{};
    if (name == "before_init") {
        log::error(kT, "too early");
        log::info(kT, "too early");
    } else if (name == "twice") {
        init(defaults);
        // Level, limit and capture flag differ from the section SecondCallChangesNothing writes,
        // so an effect of this call would show in the report.
        init({true, LogLevel::Debug, 5, true});
        log::info(kT, "after init");
    } else if (name == "other_logger") {
        static ForeignLogger foreign;
        // Takes the logger slot before init does, which makes the registration inside init fail.
        log::set_logger(&foreign);
        init(defaults);
    } else if (name == "concurrent") {
        // Capturing by reference is fine because both threads are joined before defaults goes out
        // of scope.
        std::thread a([&] { init(defaults); });
        std::thread b([&] { init(defaults); });
        a.join();
        b.join();
    } else if (name == "silenced") {
        init(defaults);
        // What an audio device probe does to descriptor 2 while it runs.
        const int saved = ::dup(STDERR_FILENO);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, STDERR_FILENO);
        // Descriptor 2 leads to /dev/null at this moment, yet the line has to reach the parent's
        // file. init ran before the switch, while descriptor 2 still led there.
        log::info(kT, "while another thread probes");
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        ::close(null_fd);
        log::info(kT, "after the probe");
    } else {
        init(defaults);
        log::info(kT, "after init");
        log::warn(kT, "careful");
        log::debug(kT, "details");
    }

    // The report reads rows and alerts without the mutex; the threads started above have been
    // joined by now.
    auto cfg = current_config();
    json report = {
        {"config",
         {cfg.enabled, log_level_text(cfg.level), cfg.max_records, cfg.capture_llm_polish}},
        {"snapshot", get_snapshot()},
        {"rows", rows},
        {"alerts", alerts},
        {"max_level", static_cast<int>(log::max_level_filter())},
    };
    std::string text = report.dump();
    // run_fresh sets the report path whenever it sets the case name, so a child has one to open.
    if (FILE* f = std::fopen(std::getenv(kReportVar), "w")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

// Runs the case before any test when this copy was started as a child.
class ChildCase : public ::testing::Environment {
public:
    // Without the case variable this is an ordinary run, and the tests go ahead.
    void SetUp() override {
        const char* name = std::getenv(kChildVar);
        if (!name) return;
        run_case(name);
        // Ends the child before gtest runs a single test, which also keeps it from starting
        // children of its own. _Exit skips destructors and does not flush stdio, so run_case has
        // to close the report file first. Zero is the status run_fresh expects.
        std::_Exit(0);
    }
};

// Initialised before main, so the environment is registered by the time the tests start. gtest
// takes ownership of the object, and deleting it here would free it twice.
const auto* const kChildCase = ::testing::AddGlobalTestEnvironment(new ChildCase);

// --- parent side --------------------------------------------------------------

struct ChildResult {
    std::string stderr_text;
    json report;
};

// `env` entries with no value are removed from the child's environment.
ChildResult run_fresh(const std::string& name,
                      const std::map<std::string, std::optional<std::string>>& env) {
    // Both files live in this folder, so their contents are copied into the result before the
    // function returns.
    test::TempDir dir("orvel-log-init");
    std::string report_path = (dir.path() / "report.json").string();
    std::string err_path = (dir.path() / "stderr.txt").string();

    std::map<std::string, std::optional<std::string>> vars = env;
    // Written after the caller's entries are copied, so the case name and the report path win over
    // entries of the same name.
    vars[kChildVar] = name;
    vars[kReportVar] = report_path;
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        // An inherited entry is skipped when the caller lists its name, which avoids duplicates.
        // USERPROFILE with nullopt is skipped here and not added by the next loop either, so the
        // child doesn't have it.
        if (!vars.contains(key)) entries.push_back(entry);
    }
    for (const auto& [key, value] : vars) {
        if (value) entries.push_back(key + "=" + *value);
    }
    std::vector<char*> envp;
    // These pointers refer to the strings' own buffers, so entries must not grow or change from
    // here until the spawn. The null pointer added afterwards marks the end of the array for
    // posix_spawn.
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child alone opens the file, as its descriptor 2; the parent's own error stream is
    // untouched.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string exe = "/proc/self/exe";
    std::vector<char*> argv{exe.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number directly, so rc is compared with zero and errno isn't
    // consulted.
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return {};
    int status = 0;
    // A signal can interrupt the wait with EINTR; without the retry, status would be examined
    // before the child had ended.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A non-stopping check: after a crash the function still collects the child's stderr, which
    // may explain it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;

    ChildResult out;
    out.stderr_text = test::read_file(err_path);
    // With exceptions off, a truncated or empty report becomes a discarded value, and the check
    // below can print the child's stderr next to the case name.
    out.report = json::parse(test::read_file(report_path), nullptr, false);
    EXPECT_FALSE(out.report.is_discarded()) << name << ": " << out.stderr_text;
    return out;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes one character after a match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

// A newline at the very end yields no extra empty line, while an empty line in the middle is kept.
// "a\nb\n" gives two lines, because pos reaches 4, the size of the text, and the loop stops.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

class Init : public ::testing::Test {
protected:
    // The section is pasted in as raw JSON, so it must be a complete JSON value.
    void write_logging(const std::string& section) {
        test::write_file(home_.path() / ".orvel" / "config.json",
                         R"({"hotkey":"Ctrl+Space","logging":)" + section + "}");
    }
    // USERPROFILE is removed because it would win over HOME, and the prerelease flag is passed in
    // both cases, so the way the program was built doesn't matter.
    ChildResult run(const std::string& name, bool prerelease_build = false) {
        std::map<std::string, std::optional<std::string>> env = {
            {"HOME", home_.path().string()},
            {"USERPROFILE", std::nullopt},
            {kPrereleaseVar, prerelease_build ? "1" : "0"},
        };
        return run_fresh(name, env);
    }
    test::TempDir home_{"orvel-log-home"};
};

const RE2 kTime(R"(\d\d:\d\d:\d\d\.\d{3})");

TEST_F(Init, NothingIsWrittenBeforeInit) {
    auto r = run("before_init");
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(r.report["max_level"], 0);
    EXPECT_TRUE(r.report["alerts"].empty());
}

// No settings file exists, so the defaults apply. A disabled logger keeps nothing in the ring and
// sends no rows, but info and warn still reach stderr and the warning is still queued as an alert.
// The debug record appears nowhere.
TEST_F(Init, DisabledByDefault) {
    auto r = run("plain");
    auto lines = split_lines(r.stderr_text);
    ASSERT_EQ(lines.size(), 3u) << r.stderr_text;
    EXPECT_EQ(lines[0], "[app_log] Logging disabled in config. Enable in Settings > Advanced.");
    EXPECT_TRUE(lines[1].ends_with(" INFO [orvel_voice::test] after init")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with(" WARN [orvel_voice::test] careful")) << lines[2];
    EXPECT_EQ(r.report["config"], json({false, "Info", 2000, false}));
    EXPECT_EQ(r.report["snapshot"], "");
    EXPECT_TRUE(r.report["rows"].empty());
    EXPECT_EQ(r.report["alerts"], json::array({lines[2]}));
    EXPECT_EQ(r.report["max_level"], 4);
}

// The startup line is an ordinary record of the logger, so it comes first on stderr, in the ring
// and among the rows.
TEST_F(Init, EnabledFromSettingsFile) {
    write_logging(R"({"enabled":true,"level":"Info","max_records":50})");
    auto r = run("plain");
    auto lines = split_lines(r.stderr_text);
    ASSERT_EQ(lines.size(), 3u) << r.stderr_text;
    const std::string startup =
        " INFO [orvel_voice::app_log] App logging active at startup (level=Info, max_records=50)";
    EXPECT_TRUE(lines[0].ends_with(startup)) << lines[0];
    EXPECT_TRUE(RE2::PartialMatch(lines[0], kTime));
    // The ring holds exactly the stderr lines (the debug record is refused).
    EXPECT_EQ(r.report["snapshot"], lines[0] + "\n" + lines[1] + "\n" + lines[2]);
    EXPECT_EQ(r.report["rows"],
              json({{"INFO", "App logging active at startup (level=Info, max_records=50)",
                     "orvel_voice::app_log", 50},
                    {"INFO", "after init", kT, 50},
                    {"WARN", "careful", kT, 50}}));
}

// A probe that silences descriptor 2 for the audio layer's diagnostics takes
// none of the program's own lines with it.
TEST_F(Init, LinesWrittenWhileTheErrorStreamIsSilencedStillArrive) {
    write_logging(R"({"enabled":true,"level":"Info","max_records":50})");
    auto r = run("silenced");
    EXPECT_EQ(count(r.stderr_text, "while another thread probes"), 1u) << r.stderr_text;
    EXPECT_EQ(count(r.stderr_text, "after the probe"), 1u) << r.stderr_text;
}

TEST_F(Init, SecondCallChangesNothing) {
    write_logging(R"({"enabled":true,"level":"Warn","max_records":9})");
    auto r = run("twice");
    EXPECT_EQ(count(r.stderr_text, "App logging active at startup (level=Warn, max_records=9)"),
              1u);
    EXPECT_EQ(r.report["config"], json({true, "Warn", 9, false}));
    // Both info records, the startup line and "after init", are below Warn and are not stored,
    // although the startup line did reach stderr.
    EXPECT_EQ(r.report["snapshot"], "");
}

TEST_F(Init, ConcurrentCallsInstallOnce) {
    write_logging(R"({"enabled":true,"level":"Debug","max_records":9})");
    auto r = run("concurrent");
    EXPECT_EQ(count(r.stderr_text, "App logging active at startup"), 1u);
    // The call that loses the race must not attempt a second registration, because that would
    // print the fallback message.
    EXPECT_EQ(count(r.stderr_text, "FALLBACK"), 0u);
}

TEST_F(Init, PrereleaseBuildForcesDebugLogging) {
    write_logging(R"({"enabled":false,"level":"Error","max_records":100})");
    auto r = run("plain", /*prerelease_build=*/true);
    EXPECT_EQ(r.report["config"], json({true, "Debug", 2000, false}));
    EXPECT_EQ(count(r.stderr_text, "App logging active at startup (level=Debug, max_records=2000)"),
              1u);
    auto ring = split_lines(r.report["snapshot"].get<std::string>());
    // Startup line, "after init", "careful" and "details": the forced Debug level lets the fourth
    // one into the ring.
    ASSERT_EQ(ring.size(), 4u);
    EXPECT_TRUE(ring[3].ends_with(" DEBUG [orvel_voice::test] details"));
    // Debug lines are stored but not written to stderr.
    EXPECT_EQ(count(r.stderr_text, "details"), 0u);
}

TEST_F(Init, ForeignLoggerIsReported) {
    auto r = run("other_logger");
    // The foreign logger discards what it receives, so this message has to reach stderr without
    // passing through the log module.
    EXPECT_EQ(count(r.stderr_text,
                    "[app_log FALLBACK] CRITICAL: log::set_logger failed \u2014 another logger "
                    "was already registered. In-app logging will not work.\n"),
              1u)
        << r.stderr_text;
}

}  // namespace
}  // namespace orvel::app_log
