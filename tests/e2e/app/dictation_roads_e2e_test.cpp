// The program under Xvfb with a private session bus, driven the other ways a
// person starts and stops a dictation: the toggle hotkey pressed with xdotool,
// the panel applets' ToggleRecording over the bus, and the applets'
// dictation switch flipped fast. With a microphone (its own PipeWire, the
// stand-in local engine) every dictation lands in the history with its
// insertion time; without one every start fails cleanly. The program stays
// up through all of it.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "config/app_config.hpp"
#include "history/history.hpp"
#include "peers/engine_fixture.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/pipewire_stack.hpp"
#include "peers/private_network.hpp"
#include "peers/session_bus.hpp"
#include "peers/speech_fixture.hpp"
#include "peers/test_env.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kToggleKeys = "ctrl+shift+F9";
const std::string kTogglePressed = "Toggle hotkey pressed - callback invoked";
const std::string kStarting = "Starting dictation...";
const std::string kRecording = "Audio recording started";
const std::string kStopping = "Stopping dictation...";
const std::string kNoMicrophone = "Microphone capture did not start";
const std::string kNoInputDevice = "Dictation not started, needs a fix: no_input_device";
const std::string kBusy = "Dictation already processing, ignoring...";

class DictationRoads : public ::testing::Test {
protected:
    // The program's engine port is fixed: this test's own loopback.
    NetworkOfItsOwn network;
    IsolatedEnv env{"orvel-dictation-roads"};
    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<PipeWireStack> pipewire;
    std::optional<PeerProcess> program;
    fs::path data_dir;
    fs::path log;

    void SetUp() override {
        display = std::make_unique<XvfbDisplay>(env, XvfbOptions{.window_manager = true});
        bus = std::make_unique<SessionBus>(env);
        data_dir = env.make_dir("data");
        env.set("ORVEL_CONFIG_DIR", data_dir.string());
        // Stand-ins for the two desktop programs the scheme registration runs.
        auto bin = env.make_dir("bin");
        for (const char* name : {"xdg-mime", "update-desktop-database"}) {
            write_file(bin / name, "#!/bin/sh\nexit 0\n");
            fs::permissions(bin / name, fs::perms::owner_all);
        }
        const char* path = std::getenv("PATH");
        env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        log = env.logs_dir() / "orvel-voice.log";
    }

    void write_settings() {
        auto settings = config::AppConfig::default_config();
        settings.toggle_dictation_hotkey = "Ctrl+Shift+F9";
        settings.stt_config.provider = "local";
        settings.stt_config.mode = config::STTMode::Local;
        settings.stt_config.local_model = "sensevoice";
        settings.voice_model = config::ModeModelRef{"local", "sensevoice"};
        settings.notifications.sound_enabled = false;
        settings.auto_start = false;
        settings.start_in_focus = false;
        settings.privacy.sensitive_app_detection = false;
        write_file(data_dir / "config.json", settings.serialize(config::JsonForm::File));
    }

    void start_program() {
        SpawnOptions options;
        options.log = log;
        program.emplace(std::vector<std::string>{ORVEL_VOICE_BIN}, options);
        ASSERT_TRUE(log_has("Orvel initialized successfully")) << log_text();
    }

    std::string log_text() const { return read_file(log); }
    std::size_t count(const std::string& line) const { return occurrences(log_text(), line); }
    bool log_has(const std::string& text, std::chrono::milliseconds timeout = 60s) const {
        return wait_until([&] { return log_text().find(text) != std::string::npos; }, timeout,
                          100ms);
    }
    // Waits until `line` has been logged more than `before` times.
    bool logged_again(const std::string& line, std::size_t before,
                      std::chrono::milliseconds timeout = 60s) const {
        return wait_until([&] { return count(line) > before; }, timeout, 100ms);
    }

    // Presses the toggle hotkey once, as soon as the key listener sees it. The
    // listener may still be connecting when start-up reports success; a press
    // it missed did nothing and is made again.
    bool press_toggle() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto before = count(kTogglePressed);
            if (!run_command({"xdotool", "key", kToggleKeys}, 10s).ok()) return false;
            if (logged_again(kTogglePressed, before, 5s)) return true;
        }
        return false;
    }

    CommandResult call_panel(const std::string& method, std::vector<std::string> args = {}) {
        std::vector<std::string> argv{"gdbus",
                                      "call",
                                      "--session",
                                      "--dest",
                                      "org.orvel.Voice1",
                                      "--object-path",
                                      "/org/orvel/Voice1",
                                      "--method",
                                      "org.orvel.Voice1." + method};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_command(argv, 30s);
    }

    bool toggle_by(bool key) {
        if (key) return press_toggle();
        auto r = call_panel("ToggleRecording");
        EXPECT_TRUE(r.ok()) << r.describe();
        return r.ok();
    }

    // Toggles until a recording starts: while the last dictation is still
    // being inserted a toggle is ignored.
    bool start_recording(bool key) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto recordings = count(kRecording);
            const auto busy = count(kBusy);
            if (!toggle_by(key)) return false;
            wait_until([&] { return count(kRecording) > recordings || count(kBusy) > busy; }, 60s,
                       100ms);
            if (count(kRecording) > recordings) return true;
            std::this_thread::sleep_for(500ms);
        }
        return false;
    }

    // The program still runs and still answers on the bus.
    void expect_alive(const std::string& after) {
        ASSERT_TRUE(program->running()) << "the program died after " << after << "\n" << log_text();
        auto answer = run_command(
            {"gdbus", "call", "--session", "--dest", "org.orvel.Voice1", "--object-path",
             "/org/orvel/Voice1", "--method", "org.freedesktop.DBus.Peer.Ping"},
            30s);
        EXPECT_TRUE(answer.ok()) << after << ": " << answer.describe() << "\n" << log_text();
        EXPECT_TRUE(program->running()) << after << "\n" << log_text();
    }

    std::vector<history::HistoryEntry> history_rows() const {
        if (!fs::exists(data_dir / "data.db")) return {};
        auto got = history::get_history();
        return got ? *got : std::vector<history::HistoryEntry>{};
    }

    static bool has_insert_time(const history::HistoryEntry& row) {
        if (!row.pipeline_timing) return false;
        auto timing = nlohmann::json::parse(*row.pipeline_timing, nullptr, false);
        return timing.is_object() && timing.contains("insert_ms") &&
               timing["insert_ms"].is_number_unsigned();
    }
};

TEST_F(DictationRoads, ToggleHotkeyAndPanelBusDictateWithAMicrophone) {
    pipewire = std::make_unique<PipeWireStack>(*bus);
    install_stand_in_sensevoice();
    write_settings();
    SpeechFixture speech;
    SpeechOptions o;
    o.lead_seconds = 0.3;
    o.trail_seconds = 0.8;
    const auto phrase = read_file(speech.speech("open the door", AudioFormat::RawS16, o));

    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(log_has("Toggle dictation hotkey registered: Ctrl+Shift+F9")) << log_text();

    // Three dictations: by hotkey, by the panel bus, by hotkey again.
    const std::vector<std::string> roads{"hotkey", "panel bus", "hotkey"};
    for (std::size_t i = 0; i < roads.size(); ++i) {
        const bool by_key = roads[i] == "hotkey";
        SCOPED_TRACE("dictation " + std::to_string(i + 1) + " by " + roads[i]);
        pipewire->drain_microphone();
        ASSERT_TRUE(start_recording(by_key)) << log_text();
        // The FIFO hands the phrase over as fast as the recording takes it.
        ASSERT_TRUE(pipewire->feed_bytes(phrase, 30s)) << log_text();
        // Everything still buffered in the FIFO (the phrase's silent tail
        // among it) reaches the recording before it stops.
        ASSERT_TRUE(pipewire->wait_microphone_took_all(30s));
        const auto stops = count(kStopping);
        ASSERT_TRUE(toggle_by(by_key)) << log_text();
        ASSERT_TRUE(logged_again(kStopping, stops)) << log_text();
        // The engine starts for the first dictation: generous time on a loaded machine.
        ASSERT_TRUE(wait_until([&] { return history_rows().size() == i + 1; }, 180s, 500ms))
            << log_text();
        ASSERT_NO_FATAL_FAILURE(expect_alive("a dictation by " + roads[i]));
    }

    // Each dictation's insertion time reaches its stored timing record.
    std::vector<history::HistoryEntry> rows;
    EXPECT_TRUE(wait_until(
        [&] {
            rows = history_rows();
            return rows.size() == roads.size() &&
                   std::all_of(rows.begin(), rows.end(), has_insert_time);
        },
        60s, 200ms))
        << log_text();
    for (const auto& row : rows) {
        EXPECT_EQ(row.text, "open the door");
        EXPECT_TRUE(has_insert_time(row)) << row.pipeline_timing.value_or("(no timing)");
    }
    EXPECT_EQ(log_text().find("Failed to patch insert timing"), std::string::npos) << log_text();
    ASSERT_NO_FATAL_FAILURE(expect_alive("three dictations"));
}

// Dictation switched off during a take, by a panel applet's switch and by
// the tray's own (the applets' ToggleDictation runs the tray item's road):
// the settings window's save cancels the take, so nothing is transcribed or
// inserted, and installs the hotkeys again.
TEST_F(DictationRoads, SwitchingDictationOffDuringATakeCancelsIt) {
    pipewire = std::make_unique<PipeWireStack>(*bus);
    install_stand_in_sensevoice();
    write_settings();
    SpeechFixture speech;
    const auto phrase = read_file(speech.speech("open the door", AudioFormat::RawS16));
    const std::string registered = "Toggle dictation hotkey registered: Ctrl+Shift+F9";
    const std::string aborting = "Dictation disabled while recording, aborting dictation...";
    const std::string cancelling = "Cancelling dictation (short press or interrupted)";
    const auto saved_switch = [&]() -> std::optional<bool> {
        auto saved = nlohmann::json::parse(read_file(data_dir / "config.json"), nullptr, false);
        if (!saved.is_object() || !saved.contains("dictation_enabled")) return std::nullopt;
        return saved["dictation_enabled"].get<bool>();
    };

    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(log_has(registered)) << log_text();

    const std::pair<const char*, std::vector<std::string>> switches[] = {
        {"SetDictationEnabled", {"false"}}, {"ToggleDictation", {}}};
    for (const auto& [method, args] : switches) {
        SCOPED_TRACE(method);
        pipewire->drain_microphone();
        ASSERT_TRUE(start_recording(false)) << log_text();
        ASSERT_TRUE(pipewire->feed_bytes(phrase, 30s)) << log_text();
        ASSERT_TRUE(pipewire->wait_microphone_took_all(30s));
        const auto registrations = count(registered);
        const auto cancels = count(cancelling);
        const auto stops = count(kStopping);
        auto r = call_panel(method, args);
        ASSERT_TRUE(r.ok()) << r.describe() << "\n" << log_text();
        ASSERT_TRUE(logged_again(cancelling, cancels)) << log_text();
        EXPECT_GT(count(aborting), 0u);
        EXPECT_TRUE(logged_again(registered, registrations)) << log_text();
        EXPECT_TRUE(wait_until([&] { return saved_switch() == false; }, 30s, 100ms));
        EXPECT_EQ(count(kStopping), stops) << "the take was stopped, not cancelled";

        r = call_panel("SetDictationEnabled", {"true"});
        ASSERT_TRUE(r.ok()) << r.describe();
        ASSERT_TRUE(wait_until([&] { return saved_switch() == true; }, 30s, 100ms));
    }
    EXPECT_TRUE(history_rows().empty()) << log_text();
    ASSERT_NO_FATAL_FAILURE(expect_alive("the dictation switch during a take"));
}

TEST_F(DictationRoads, ToggleHotkeyAndPanelBusFailCleanlyWithoutAMicrophone) {
    // No sound server at all: every start finds no microphone. The readiness
    // check refuses it before anything starts when no device is listed at
    // all; a device that only ALSA lists fails when it is opened.
    install_stand_in_sensevoice();
    write_settings();
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(log_has("Toggle dictation hotkey registered: Ctrl+Shift+F9")) << log_text();
    auto failures = [&] { return count(kNoMicrophone) + count(kNoInputDevice); };

    for (int press = 1; press <= 2; ++press) {
        const auto before = failures();
        ASSERT_TRUE(press_toggle()) << log_text();
        ASSERT_TRUE(wait_until([&] { return failures() > before; }, 60s, 100ms))
            << "press " << press << "\n"
            << log_text();
        ASSERT_NO_FATAL_FAILURE(expect_alive("toggle press " + std::to_string(press)));
    }
    const auto before = failures();
    auto r = call_panel("ToggleRecording");
    ASSERT_TRUE(r.ok()) << r.describe() << "\n" << log_text();
    ASSERT_TRUE(wait_until([&] { return failures() > before; }, 60s, 100ms)) << log_text();
    ASSERT_NO_FATAL_FAILURE(expect_alive("the panel bus ToggleRecording"));
    EXPECT_EQ(failures(), 3u) << log_text();
    // Only a start that got past the check opened (and failed) the microphone.
    EXPECT_EQ(count(kStarting), count(kNoMicrophone)) << log_text();
}

TEST_F(DictationRoads, FastAppletDictationSwitchEndsOnTheLastValue) {
    write_settings();
    ASSERT_NO_FATAL_FAILURE(start_program());

    // Dictation starts on; the calls alternate on, off, on, ... and the last
    // (the 50th) turns it off. An applet sends them back to back, without
    // waiting for the replies.
    {
        sd_bus* raw = nullptr;
        ASSERT_GE(sd_bus_new(&raw), 0);
        std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> applet(
            raw, &sd_bus_flush_close_unref);
        ASSERT_GE(sd_bus_set_address(raw, bus->address().c_str()), 0);
        ASSERT_GE(sd_bus_set_bus_client(raw, 1), 0);
        ASSERT_GE(sd_bus_start(raw), 0);
        for (int i = 0; i < 50; ++i) {
            const int on = i % 2 == 0;
            ASSERT_GE(sd_bus_call_method_async(raw, nullptr, "org.orvel.Voice1",
                                               "/org/orvel/Voice1", "org.orvel.Voice1",
                                               "SetDictationEnabled", nullptr, nullptr, "b", on),
                      0);
        }
        ASSERT_GE(sd_bus_flush(raw), 0);
    }
    // A later edit of another setting: once it is saved, every switch before
    // it has been applied.
    auto r = call_panel("SetOption", {"sounds", "true"});
    ASSERT_TRUE(r.ok()) << r.describe() << "\n" << log_text();

    nlohmann::json saved;
    ASSERT_TRUE(wait_until(
        [&] {
            saved = nlohmann::json::parse(read_file(data_dir / "config.json"), nullptr, false);
            if (!saved.is_object()) return false;
            const auto n = saved.find("notifications");
            return n != saved.end() && n->is_object() && n->value("sound_enabled", false);
        },
        60s, 100ms))
        << log_text();
    EXPECT_EQ(saved.value("dictation_enabled", true), false) << saved.dump(2);
    ASSERT_NO_FATAL_FAILURE(expect_alive("the dictation switch"));
}

}  // namespace
}  // namespace orvel::test
