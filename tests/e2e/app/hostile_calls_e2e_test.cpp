// The real program under Xvfb with a private bus, called the way a hostile
// page or another process of the session can call it: payloads nested far
// deeper than any real one, command names with a NUL in them, texts too long
// to keep, secrets the windows must only see masked, another process asking
// for the panel service's name, and texts of 30 MB over the bus. Each must
// leave the program running, answering and holding nothing it was not meant
// to hold.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "config/app_config.hpp"
#include "peers/bus_client.hpp"
#include "peers/db_env.hpp"
#include "peers/http_server.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/program_ui.hpp"
#include "peers/session_bus.hpp"
#include "peers/test_env.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Resident memory of a process, from /proc.
std::uint64_t resident_kib(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
    return 0;
}

std::vector<fs::path> named_files(const fs::path& dir, std::string_view prefix) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    return out;
}

// ---- calls from a page ------------------------------------------------------

class HostilePage : public ::testing::Test {
protected:
    void start(json settings, std::vector<std::pair<std::string, std::string>> env = {}) {
        ProgramUiOptions options;
        options.binary = ORVEL_VOICE_BIN;
        options.settings = std::move(settings);
        options.env = std::move(env);
        auto started = ProgramUi::start(options);
        ASSERT_TRUE(started) << started.error().to_string();
        ui = std::move(*started);
    }

    // The program still answers a plain command.
    void expect_alive() {
        auto r = ui->invoke("get_settings");
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_TRUE(r->contains("ok")) << r->dump().substr(0, 200);
    }

    std::string log_text() const { return read_file(ui->program_log()); }

    std::unique_ptr<ProgramUi> ui;
};

// The nest is built in the page and sent as the page's bridge sends any
// payload, as deep as the page's own JSON writer goes (of the depths
// given, the first it can write); the native side refuses it before
// anything recurses over it.
constexpr const char* kDeepEmit = R"JS(
const done = arguments[arguments.length - 1];
const nestOf = (depth) => { let n = []; for (let i = 1; i < depth; i++) n = [n]; return n; };
for (const depth of arguments[0]) {
  const nest = nestOf(depth);
  try { JSON.stringify(nest); } catch (e) { continue; }
  window.__ORVEL_SHELL__.invoke("plugin:event|emit", { event: "hostile", payload: nest }).then(
    () => done({ depth, ok: true }), (e) => done({ depth, err: String(e) }));
  return;
}
done({ err: "the page cannot write any of the depths" });
)JS";

TEST_F(HostilePage, APayloadNestedDeeperThanAnyRealOneIsRefusedAndTheProgramLives) {
    ASSERT_NO_FATAL_FAILURE(start({{"onboarding_complete", true}}));
    const json depths = {40000, 20000, 10000, 5000, 1000, 65};
    for (int round = 0; round < 2; ++round) {
        auto r = ui->driver().execute_async(kDeepEmit, json::array({depths}));
        ASSERT_TRUE(r) << r.error().to_string() << "\n" << log_text();
        EXPECT_EQ(r->value("err", ""),
                  "invalid args for command `plugin:event|emit`: the call's payload is nested "
                  "deeper than 64 levels")
            << r->dump();
        RecordProperty("depth_sent", r->value("depth", 0));
        expect_alive();
    }
    // A real event's payload still goes through.
    auto shallow = ui->driver().execute_async(kDeepEmit, json::array({json::array({20})}));
    ASSERT_TRUE(shallow) << shallow.error().to_string();
    EXPECT_EQ(*shallow, json({{"depth", 20}, {"ok", true}}));
}

TEST_F(HostilePage, ACommandNameIsTakenWholeWithItsNul) {
    ASSERT_NO_FATAL_FAILURE(start({{"onboarding_complete", true}}));
    auto r = ui->invoke(std::string("get_settings\0x", 14));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(r->contains("ok")) << "a cut name ran get_settings";
    EXPECT_NE(r->value("err", "").find("get_settings"), std::string::npos) << r->dump();
    expect_alive();
}

// A pasted book for an instruction is refused where it is edited, with a
// message the window shows; the settings file stays one the next start reads.
TEST_F(HostilePage, AnInstructionTooLongToKeepIsRefusedAndTheSettingsStay) {
    ASSERT_NO_FATAL_FAILURE(start({{"onboarding_complete", true}}));
    auto modes = ui->invoke("get_settings");
    ASSERT_TRUE(modes && modes->contains("ok"));
    json mode = (*modes)["ok"]["modes"][0];
    mode["ai_instructions"] = std::string(5u << 20, 'w');
    auto r = ui->invoke("update_mode", {{"mode", mode}});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_NE(r->value("err", "").find("too long"), std::string::npos) << r->dump().substr(0, 300);
    EXPECT_LT(fs::file_size(ui->data_dir() / "config.json"), 4u << 20);
    // The next start reads the file back: nothing more is set aside.
    const auto kept = named_files(ui->data_dir(), "config.json.corrupt-").size();
    ASSERT_TRUE(ui->restart()) << log_text();
    EXPECT_EQ(named_files(ui->data_dir(), "config.json.corrupt-").size(), kept);
    EXPECT_EQ(ui->saved_settings().value("onboarding_complete", false), true);
}

// A webhook's bearer credential, the tokens in its address and the provider
// keys stay on the native side: the main window sees masked forms, the
// overlay no command action and no account at all, every "settings_updated"
// is masked, a masked form sent back means the stored value (for the same
// host only), and a key check with the masked form sends the stored key.
TEST_F(HostilePage, SecretsReachTheWindowsOnlyMasked) {
    constexpr const char* kBearer = "Bearer tok_live_0123456789abcdef";
    constexpr const char* kGroq = "gsk_live_0123456789abcdef";
    constexpr const char* kHookUrl =
        "https://ops:pa55word-live@hooks.example/t?token=qtok_live_0123456789&team=ops";
    HttpServer services;
    services.on("GET", "/groq/openai/v1/models", [&](const ReceivedRequest& req) {
        if (req.header("Authorization").value_or("") == std::string("Bearer ") + kGroq)
            return Reply::json(200, {{"object", "list"}, {"data", json::array()}});
        return Reply::json(401, {{"error", {{"message", "Invalid API Key"}}}});
    });
    ASSERT_NO_FATAL_FAILURE(start({{"onboarding_complete", true},
                                   {"provider_keys", {{"groq", kGroq}}},
                                   {"account_email", "ada.secret@example.org"}},
                                  {{"ORVEL_AUTOMATION_SERVICES", services.base_url()}}));

    const json hook = {{"id", ""},
                       {"name", "Ticket"},
                       {"triggers", {"open a ticket"}},
                       {"action",
                        {{"kind", "webhook"},
                         {"url", kHookUrl},
                         {"method", "POST"},
                         {"headers", {{"Authorization", kBearer}}}}}};
    auto created = ui->invoke("create_voice_command", {{"command", hook}});
    ASSERT_TRUE(created && created->contains("ok")) << (created ? created->dump() : "");
    const json made = (*created)["ok"];
    EXPECT_EQ(made["action"]["headers"]["Authorization"], "Bear…cdef");
    EXPECT_EQ(made["action"]["url"],
              "https://ops:…live@hooks.example/t?token=qtok…6789&team=••••••••");
    const auto on_disk_action = [&] {
        const json saved = ui->saved_settings();
        for (const auto& c : saved["commands"])
            if (c.value("name", "") == "Ticket") return c["action"];
        return json();
    };
    const auto on_disk = [&] { return on_disk_action()["headers"]; };
    EXPECT_EQ(on_disk()["Authorization"], kBearer);
    EXPECT_EQ(on_disk_action()["url"], kHookUrl);

    auto main = ui->invoke("get_settings");
    ASSERT_TRUE(main && main->contains("ok"));
    for (const char* secret : {"tok_live", kGroq, "pa55word", "qtok_live"})
        EXPECT_EQ(main->dump().find(secret), std::string::npos) << secret;

    ASSERT_TRUE(ui->driver().execute_async(
        "const done = arguments[arguments.length - 1]; window.__seen = [];"
        "window.__ORVEL_SHELL__.listen('settings_updated', (e) => window.__seen.push(e.payload))"
        ".then(() => done(true));",
        json::array()));
    // Renamed in the window, which only ever saw the masked header.
    json edited = made;
    edited["name"] = "Ticket";
    edited["description"] = "edited";
    auto updated = ui->invoke("update_voice_command", {{"command", edited}});
    ASSERT_TRUE(updated && updated->contains("ok")) << (updated ? updated->dump() : "");
    EXPECT_EQ((*updated)["ok"]["action"]["headers"]["Authorization"], "Bear…cdef");
    EXPECT_EQ(on_disk()["Authorization"], kBearer);
    auto heard = ui->wait_for("return window.__seen.length > 0", 20s);
    ASSERT_TRUE(heard) << heard.error().to_string();
    auto events = ui->driver().execute("return JSON.stringify(window.__seen)");
    ASSERT_TRUE(events);
    for (const char* secret : {"tok_live", "pa55word", "qtok_live"})
        EXPECT_EQ(events->get<std::string>().find(secret), std::string::npos) << secret;
    // The masked address sent back is the stored one.
    EXPECT_EQ(on_disk_action()["url"], kHookUrl);

    // Pointed at another host, the masked forms bind nothing there: the
    // stored credentials stay behind unless typed again.
    json moved = (*updated)["ok"];
    moved["action"]["url"] = "https://elsewhere.example/t?token=qtok…6789&team=ops";
    auto repointed = ui->invoke("update_voice_command", {{"command", moved}});
    ASSERT_TRUE(repointed && repointed->contains("ok")) << (repointed ? repointed->dump() : "");
    EXPECT_EQ(on_disk_action()["url"], "https://elsewhere.example/t?team=ops");
    EXPECT_FALSE(on_disk().contains("Authorization")) << on_disk().dump();

    // "Test" with the key the window shows.
    auto checked = ui->invoke("check_api_key", {{"provider", "groq"}, {"apiKey", "gsk_…cdef"}});
    ASSERT_TRUE(checked) << checked.error().to_string();
    EXPECT_EQ(*checked, json({{"ok", true}})) << checked->dump();
    for (const auto& req : services.requests())
        EXPECT_EQ(req.header("Authorization").value_or(""), std::string("Bearer ") + kGroq);

    ASSERT_TRUE(ui->use_window("Orvel Overlay"));
    auto overlay = ui->invoke("get_settings");
    ASSERT_TRUE(overlay && overlay->contains("ok"));
    for (const auto& c : (*overlay)["ok"]["commands"])
        EXPECT_FALSE(c.contains("action")) << c.dump();
    for (const char* secret : {"Bear", "gsk_", "hooks.example", "elsewhere", "ada.secret"})
        EXPECT_EQ(overlay->dump().find(secret), std::string::npos) << secret;
}

// Boxes of the overlay's shape far off its canvas were cast to int past
// INT32_MAX and walked row by row from INT32_MIN: 25-39 s of a frozen window
// thread per call, again at every size change. Refused before any of that.
TEST_F(HostilePage, OverlayShapeBoxesFarOffTheCanvasAreRefused) {
    ASSERT_NO_FATAL_FAILURE(start({{"onboarding_complete", true}}));
    ASSERT_TRUE(ui->use_window("Orvel Overlay"));
    const auto box = [](double x, double y, double w, double h) {
        return json{{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"radius", 4}};
    };
    for (const json& far : {box(0, 1e10, 20, 20), box(0, 3e9, 20, 20), box(-5e9, 0, 1e10, 20),
                            box(1e10, 0, 20, 20)}) {
        auto r = ui->invoke("set_overlay_shape", {{"boxes", json::array({far})}});
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_NE(r->value("err", "").find("a box lies outside the canvas"), std::string::npos)
            << far.dump() << " " << r->dump();
    }
    // The pill, and a part an animation takes a little past the edge.
    auto drawn =
        ui->invoke("set_overlay_shape",
                   {{"boxes", json::array({box(104, 168, 200, 36), box(-8, 150, 60, 70)})}});
    ASSERT_TRUE(drawn) << drawn.error().to_string();
    EXPECT_TRUE(drawn->contains("ok")) << drawn->dump();
    expect_alive();
}

// ---- the program asked only for its version ---------------------------------

TEST(ProgramVersion, IsAnsweredWithoutTouchingTheDataFolder) {
    IsolatedEnv env("orvel-version");
    const fs::path data = env.root() / "data";
    SpawnOptions options;
    options.env = {{"ORVEL_CONFIG_DIR", data.string()}, {"DISPLAY", std::nullopt}};
    auto r = run_command({ORVEL_VOICE_BIN, "--version"}, 30s, options);
    EXPECT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.out, fmt::format("orvel-voice {}\n", ORVEL_VERSION_TEXT));
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(fs::exists(env.home() / ".orvel"));
}

// --help lists the options and an unknown option is refused with them; both
// end at once, with no window, no data folder and no running instance.
TEST(ProgramVersion, HelpAndUnknownOptionsAreAnsweredWithoutStarting) {
    IsolatedEnv env("orvel-help");
    const fs::path data = env.root() / "data";
    SpawnOptions options;
    options.env = {{"ORVEL_CONFIG_DIR", data.string()}, {"DISPLAY", std::nullopt}};
    struct Case {
        std::vector<std::string> args;
        int code;
        bool on_stdout;
    };
    const Case cases[] = {
        {{"--help"}, 0, true},
        {{"-h"}, 0, true},
        {{"orvel://auth?code=x", "--help"}, 0, true},
        {{"--no-such-option"}, 2, false},
        {{"-x"}, 2, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{ORVEL_VOICE_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run_command(argv, 30s, options);
        ASSERT_FALSE(r.timed_out) << c.args.front() << ": " << r.describe();
        EXPECT_EQ(r.status.code, c.code) << c.args.front() << ": " << r.describe();
        const std::string& shown = c.on_stdout ? r.out : r.err;
        EXPECT_NE(shown.find("Usage: orvel-voice [OPTION] [URL...]"), std::string::npos)
            << c.args.front() << ": " << r.describe();
        for (const char* option : {"--help", "--version", "--automation"})
            EXPECT_NE(shown.find(option), std::string::npos) << c.args.front() << ": " << option;
        if (!c.on_stdout) {
            EXPECT_NE(r.err.find("unknown option '" + c.args.front() + "'"), std::string::npos)
                << r.describe();
        }
        EXPECT_FALSE(fs::exists(data)) << c.args.front();
    }
    EXPECT_FALSE(fs::exists(env.home() / ".orvel"));
}

// ---- calls from another process of the session ------------------------------

std::string good_settings_text() {
    auto s = config::AppConfig::default_config();
    s.onboarding_complete = true;
    s.notifications.sound_enabled = false;
    s.auto_start = false;
    s.start_in_focus = false;
    s.privacy.sensitive_app_detection = false;
    s.update_channel = config::UpdateChannel::beta;
    return s.serialize(config::JsonForm::File);
}

class HostileBus : public ::testing::Test {
protected:
    IsolatedEnv env{"orvel-hostile-bus"};
    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<SessionBus> bus;
    fs::path data;
    fs::path log;
    std::optional<PeerProcess> program;

    void SetUp() override {
        display = std::make_unique<XvfbDisplay>(env);
        bus = std::make_unique<SessionBus>(env);
        data = env.make_dir("data");
        ::chmod(data.c_str(), 0700);
        env.set("ORVEL_CONFIG_DIR", data.string());
        auto bin = env.make_dir("bin");
        for (const char* name : {"xdg-mime", "update-desktop-database"}) {
            write_file(bin / name, "#!/bin/sh\nexit 0\n");
            fs::permissions(bin / name, fs::perms::owner_all);
        }
        const char* path = std::getenv("PATH");
        env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        write_file(data / "config.json", good_settings_text());
        log = env.logs_dir() / "orvel-voice.log";
        SpawnOptions options;
        options.log = log;
        program.emplace(std::vector<std::string>{ORVEL_VOICE_BIN}, options);
        ASSERT_TRUE(wait_until(
            [&] { return log_text().find("Orvel initialized successfully") != std::string::npos; },
            60s, 50ms))
            << log_text();
        ASSERT_TRUE(wait_until([&] { return owner_pid() == program->pid(); }, 30s, 50ms))
            << log_text();
    }
    void TearDown() override {
        if (program) program->stop();
    }

    std::string log_text() const { return read_file(log); }
    std::optional<pid_t> owner_pid() const { return bus->name_owner_pid("org.orvel.Voice1"); }
};

// Any process of the session may ask for the name with replacement: it is
// queued behind the program instead of taking it (the applets would talk to
// it, and the name would have no owner once it left).
TEST_F(HostileBus, TheServiceNameCannotBeTakenOver) {
    for (int round = 0; round < 2; ++round) {
        sd_bus* hostile = nullptr;
        ASSERT_GE(sd_bus_open_user(&hostile), 0);
        // Without queueing the request is refused, with it the other waits.
        const std::uint64_t queue = round == 0 ? 0 : SD_BUS_NAME_QUEUE;
        const int r = sd_bus_request_name(
            hostile, "org.orvel.Voice1",
            SD_BUS_NAME_ALLOW_REPLACEMENT | SD_BUS_NAME_REPLACE_EXISTING | queue);
        EXPECT_EQ(r, round == 0 ? -EEXIST : 0) << "the other process became the owner";
        EXPECT_EQ(owner_pid(), program->pid());
        sd_bus_flush_close_unref(hostile);
        EXPECT_TRUE(wait_until([&] { return owner_pid() == program->pid(); }, 10s, 50ms));
        BusClient applet;
        EXPECT_EQ(applet.get("DictationEnabled"), "true") << log_text();
    }
    EXPECT_TRUE(program->running()) << log_text();
}

// Ten calls of 30 MB each once took the program from 386 MB to 1 GB and
// data.db to half a gigabyte: "Unknown mode id: <the whole text>" was kept
// in the ring and the table. Such a text is refused before anything holds it.
TEST_F(HostileBus, ThirtyMegabyteTextsAreRefusedAndNothingHoldsThem) {
    const std::uint64_t before = resident_kib(program->pid());
    const std::string huge(30u << 20, 'm');
    BusClient caller;
    for (int i = 0; i < 2; ++i) {
        auto r = caller.method("SetActiveMode", [&](sd_bus_message* m) {
            sd_bus_message_append(m, "s", huge.c_str());
        });
        EXPECT_FALSE(r.ok) << "call " << i;
        EXPECT_EQ(r.error_name, "org.freedesktop.DBus.Error.InvalidArgs") << r.error_message;
        sd_bus_message_unref(r.reply);
    }
    // An unknown id of a real length is still answered and logged.
    auto plain = caller.method("SetActiveMode",
                               [](sd_bus_message* m) { sd_bus_message_append(m, "s", "no-such"); });
    EXPECT_TRUE(plain.ok) << plain.error_message;
    sd_bus_message_unref(plain.reply);
    ASSERT_TRUE(
        wait_until([&] { return log_text().find("Unknown mode id: no-such") != std::string::npos; },
                   90s, 50ms))
        << log_text().substr(0, 2000);
    const std::uint64_t after = resident_kib(program->pid());
    RecordProperty("resident_growth_kib", static_cast<int>(after > before ? after - before : 0));
    EXPECT_LT(after, before + 150 * 1024) << "from " << before << " KiB to " << after << " KiB";
    EXPECT_TRUE(program->running());
    program->stop();
    program.reset();

    EXPECT_LT(fs::file_size(log), 1u << 20);
    auto conn = raw_connection(data / "data.db");
    EXPECT_LE(count_sql(conn, "SELECT COALESCE(MAX(length(message)), 0) FROM logs"), 8192);
}

}  // namespace
}  // namespace orvel::test
