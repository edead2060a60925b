// A whole dictation as a person makes it: the program started under Xvfb with
// its own PipeWire and the installed local engine (the stand-in that
// recognises with PocketSphinx), the hold hotkey pressed with xdotool while a
// phrase plays into the virtual microphone, and the recognised text in the
// history that data.db keeps.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>

#include "config/app_config.hpp"
#include "history/history.hpp"
#include "peers/desktop_services.hpp"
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

constexpr const char* kHoldKeys = "ctrl+alt+space";
// The main key goes up first: lifting Ctrl first can turn a repeat of the held
// Space into Alt+Space, the window manager's window-menu binding.
const std::vector<std::string> kLetGo = {"keyup", "space", "alt", "ctrl"};

class HotkeyDictation : public ::testing::Test {
protected:
    // The program's engine port is fixed: this test's own loopback.
    NetworkOfItsOwn network;
    IsolatedEnv env{"orvel-hotkey-dictation"};
    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<PipeWireStack> pipewire;
    fs::path data_dir;
    fs::path log;

    void SetUp() override {
        display = std::make_unique<XvfbDisplay>(env, XvfbOptions{.window_manager = true});
        bus = std::make_unique<SessionBus>(env);
        pipewire = std::make_unique<PipeWireStack>(*bus);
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

        install_stand_in_sensevoice();
        write_settings(hotkey_settings());
    }

    // The local engine's stand-in and the hold chord, quiet and unguarded.
    static config::AppConfig hotkey_settings() {
        auto settings = config::AppConfig::default_config();
        settings.hotkey = "Ctrl+Alt+Space";
        settings.stt_config.provider = "local";
        settings.stt_config.mode = config::STTMode::Local;
        settings.stt_config.local_model = "sensevoice";
        settings.voice_model = config::ModeModelRef{"local", "sensevoice"};
        settings.notifications.sound_enabled = false;
        settings.auto_start = false;
        settings.start_in_focus = false;
        settings.privacy.sensitive_app_detection = false;
        return settings;
    }
    void write_settings(const config::AppConfig& settings) const {
        write_file(data_dir / "config.json", settings.serialize(config::JsonForm::File));
    }
    // The phrase every take here speaks, as the microphone's raw samples.
    static std::string open_the_door() {
        SpeechFixture speech;
        SpeechOptions o;
        o.lead_seconds = 0.3;
        o.trail_seconds = 0.8;
        return read_file(speech.speech("open the door", AudioFormat::RawS16, o));
    }

    void TearDown() override { xdotool(kLetGo); }

    // The program as its menu entry starts it, its output in `log`.
    PeerProcess start_program() const {
        SpawnOptions options;
        options.log = log;
        return PeerProcess({ORVEL_VOICE_BIN}, options);
    }
    std::string log_text() const { return read_file(log); }
    bool log_has(const std::string& text, std::chrono::milliseconds timeout = 60s) const {
        return wait_until([&] { return log_text().find(text) != std::string::npos; }, timeout,
                          100ms);
    }
    static bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return run_command(args, 10s).ok();
    }

    // Holds the hotkey down until the program's key listener has seen it. The
    // listener thread may still be connecting when start-up reports success,
    // so a press it missed is let go and made again.
    bool hold_until_seen() {
        const std::string pressed = "Hold hotkey pressed - callback invoked";
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto before = occurrences(log_text(), pressed);
            if (!xdotool({"keydown", kHoldKeys})) return false;
            if (wait_until([&] { return occurrences(log_text(), pressed) > before; }, 5s, 50ms))
                return true;
            xdotool(kLetGo);
            // A press seen late ends as a short press; let it settle first.
            std::this_thread::sleep_for(1s);
        }
        return false;
    }
};

TEST_F(HotkeyDictation, HoldingTheHotkeyWhileSpeakingPutsTheTextInTheHistory) {
    const auto phrase = open_the_door();

    PeerProcess program = start_program();
    ASSERT_TRUE(log_has("Orvel initialized successfully")) << log_text();
    // Start-up registered the hold key; its listener runs from here on.
    EXPECT_TRUE(log_has("Hold dictation hotkey registered: Ctrl+Alt+Space")) << log_text();

    pipewire->drain_microphone();
    ASSERT_TRUE(hold_until_seen()) << log_text();
    ASSERT_TRUE(log_has("Audio recording started")) << log_text();
    // The FIFO hands the phrase over as fast as the recording takes it.
    ASSERT_TRUE(pipewire->feed_bytes(phrase, 30s)) << log_text();
    // Everything still buffered in the FIFO (the phrase's silent tail
    // among it) reaches the recording before it stops.
    ASSERT_TRUE(pipewire->wait_microphone_took_all(30s));
    ASSERT_TRUE(xdotool(kLetGo));
    ASSERT_TRUE(log_has("Stopping dictation...")) << log_text();

    // The engine is started for this dictation: generous time for a loaded machine.
    std::vector<history::HistoryEntry> rows;
    ASSERT_TRUE(wait_until(
        [&] {
            if (!fs::exists(data_dir / "data.db")) return false;
            auto got = history::get_history();
            if (!got || got->empty()) return false;
            rows = *got;
            return true;
        },
        180s, 500ms))
        << log_text();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().text, "open the door") << log_text();
    EXPECT_EQ(rows.front().stt_mode, "Local");
    EXPECT_TRUE(program.running());
}

// A global hotkey is the program's alone: held over an xterm, and toggled
// over another, it leaves exactly the dictated text in each, byte for byte
// (not a character for each repeat of the held chord, nor the toggle chord's
// escape sequence).
TEST_F(HotkeyDictation, HeldAndToggledOverAnXtermOnlyTheDictatedTextArrives) {
    auto settings = hotkey_settings();
    settings.toggle_dictation_hotkey = "Ctrl+Shift+F9";
    write_settings(settings);
    const auto phrase = open_the_door();

    PeerProcess program = start_program();
    ASSERT_TRUE(log_has("Orvel initialized successfully")) << log_text();
    ASSERT_TRUE(log_has("Hotkeys reserved for this program: Ctrl+Alt+Space, Ctrl+Shift+F9"))
        << log_text();

    // Held: auto-repeat sends the chord's key again and again meanwhile.
    auto held = display->open_target("held-target", TargetMode::Raw);
    held->focus();
    pipewire->drain_microphone();
    ASSERT_TRUE(hold_until_seen()) << log_text();
    ASSERT_TRUE(log_has("Audio recording started")) << log_text();
    ASSERT_TRUE(pipewire->feed_bytes(phrase, 30s)) << log_text();
    ASSERT_TRUE(pipewire->wait_microphone_took_all(30s));
    ASSERT_TRUE(xdotool(kLetGo));
    ASSERT_TRUE(held->wait_for(
        [](const std::string& got) { return got.find("open the door") != std::string::npos; },
        180s))
        << log_text();
    EXPECT_EQ(held->text(), "open the door");

    // Toggled: pressed once to start and once to stop.
    auto toggled = display->open_target("toggled-target", TargetMode::Raw);
    toggled->focus();
    pipewire->drain_microphone();
    // A press the listener missed (still connecting) changed nothing: pressed
    // again. The first take may still be inserting: the toggle is then ignored.
    const std::string pressed = "Toggle hotkey pressed - callback invoked";
    const std::string recording = "Audio recording started";
    const auto recordings = occurrences(log_text(), recording);
    ASSERT_TRUE(wait_until(
        [&] {
            const auto presses = occurrences(log_text(), pressed);
            xdotool({"key", "ctrl+shift+F9"});
            if (!wait_until([&] { return occurrences(log_text(), pressed) > presses; }, 5s, 50ms))
                return false;
            return wait_until([&] { return occurrences(log_text(), recording) > recordings; }, 10s,
                              50ms);
        },
        120s, 500ms))
        << log_text();
    ASSERT_TRUE(pipewire->feed_bytes(phrase, 30s)) << log_text();
    ASSERT_TRUE(pipewire->wait_microphone_took_all(30s));
    const std::string stopping = "Stopping dictation...";
    const auto stops = occurrences(log_text(), stopping);
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+F9"}));
    ASSERT_TRUE(wait_until([&] { return occurrences(log_text(), stopping) > stops; }, 60s, 100ms))
        << log_text();
    ASSERT_TRUE(toggled->wait_for(
        [](const std::string& got) { return got.find("open the door") != std::string::npos; },
        180s))
        << log_text();
    EXPECT_EQ(toggled->text(), "open the door");
    EXPECT_EQ(held->text(), "open the door") << "after the toggled take";
    EXPECT_TRUE(program.running());
}

// Another X client holding Ctrl+Alt+Space on the root window, as a launcher's
// or a window manager's own shortcut would; let go when it goes.
class RootGrabOfAnotherClient {
public:
    explicit RootGrabOfAnotherClient(const std::string& display)
        : c_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const auto first = setup->min_keycode;
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
        auto* map =
            xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, first, count), nullptr);
        if (!map) return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        xcb_keycode_t code = 0;
        for (int k = 0; k < count && !code; ++k)
            for (int i = 0; i < map->keysyms_per_keycode; ++i)
                if (syms[k * map->keysyms_per_keycode + i] == XK_space)
                    code = static_cast<xcb_keycode_t>(first + k);
        std::free(map);
        if (!code) return;
        const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
        auto cookie = xcb_grab_key_checked(c_, 0, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, code,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* e = xcb_request_check(c_, cookie);
        held_ = e == nullptr;
        std::free(e);
    }
    ~RootGrabOfAnotherClient() { xcb_disconnect(c_); }
    bool held() const { return held_; }

private:
    xcb_connection_t* c_;
    bool held_ = false;
};

// A hold chord another program took first cannot be the program's alone: the
// log says so, and the key listener still sees it, so holding it still
// dictates. A chord of modifiers only cannot be reserved at all, and the log
// says what that leaves to the window in front.
TEST_F(HotkeyDictation, AChordAnotherProgramHoldsIsToldAndStillDictates) {
    RootGrabOfAnotherClient other(display->display());
    ASSERT_TRUE(other.held());
    auto settings = hotkey_settings();
    settings.toggle_dictation_hotkey = "Ctrl+Super";
    write_settings(settings);
    const auto phrase = open_the_door();

    PeerProcess program = start_program();
    ASSERT_TRUE(log_has("Orvel initialized successfully")) << log_text();
    EXPECT_TRUE(
        log_has("Hotkey Ctrl+Alt+Space (hold) is grabbed by another program: it still "
                "works here, but that program reacts to it too"))
        << log_text();
    EXPECT_TRUE(
        log_has("Hotkey Ctrl+Super (toggle) has no main key, so it cannot be reserved: "
                "the window in front also sees its modifiers, which type nothing"))
        << log_text();
    // Neither is counted among the program's own.
    ASSERT_TRUE(log_has("Hotkeys reserved for this program: ")) << log_text();
    const auto text = log_text();
    const auto at = text.find("Hotkeys reserved for this program: ");
    const auto reserved = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(reserved.find("Ctrl+Alt+Space"), std::string::npos) << reserved;
    EXPECT_EQ(reserved.find("Ctrl+Super"), std::string::npos) << reserved;

    pipewire->drain_microphone();
    ASSERT_TRUE(hold_until_seen()) << log_text();
    ASSERT_TRUE(log_has("Audio recording started")) << log_text();
    ASSERT_TRUE(pipewire->feed_bytes(phrase, 30s)) << log_text();
    ASSERT_TRUE(pipewire->wait_microphone_took_all(30s));
    ASSERT_TRUE(xdotool(kLetGo));
    ASSERT_TRUE(log_has("Stopping dictation...")) << log_text();
    std::vector<history::HistoryEntry> rows;
    ASSERT_TRUE(wait_until(
        [&] {
            if (!fs::exists(data_dir / "data.db")) return false;
            auto got = history::get_history();
            if (!got || got->empty()) return false;
            rows = *got;
            return true;
        },
        180s, 500ms))
        << log_text();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().text, "open the door") << log_text();
    EXPECT_TRUE(program.running());
}

// data.db damaged before the start: it is kept aside, the user is told, and
// the dictation lands in the new database with its private recording.
TEST_F(HotkeyDictation, AfterADamagedDatabaseTheDictationStillReachesTheHistory) {
    const std::string damaged = "this is not a database\n";
    write_file(data_dir / "data.db", damaged);
    NotificationServer notifications(bus->address());
    const auto phrase = open_the_door();

    PeerProcess program = start_program();
    ASSERT_TRUE(log_has("Orvel initialized successfully")) << log_text();
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& n : notifications.shown())
                if (n.body.find("database was damaged") != std::string::npos) return true;
            return false;
        },
        60s, 100ms))
        << log_text();
    EXPECT_TRUE(log_has("Hold dictation hotkey registered: Ctrl+Alt+Space")) << log_text();

    pipewire->drain_microphone();
    ASSERT_TRUE(hold_until_seen()) << log_text();
    ASSERT_TRUE(log_has("Audio recording started")) << log_text();
    ASSERT_TRUE(pipewire->feed_bytes(phrase, 30s)) << log_text();
    ASSERT_TRUE(pipewire->wait_microphone_took_all(30s));
    ASSERT_TRUE(xdotool(kLetGo));
    ASSERT_TRUE(log_has("Stopping dictation...")) << log_text();

    std::vector<history::HistoryEntry> rows;
    ASSERT_TRUE(wait_until(
        [&] {
            auto got = history::get_history();
            if (!got || got->empty()) return false;
            rows = *got;
            return true;
        },
        180s, 500ms))
        << log_text();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().text, "open the door") << log_text();
    // The recording goes with it, private in a private folder.
    const fs::path recording = data_dir / "recordings" / (rows.front().id + ".opus");
    ASSERT_TRUE(wait_until([&] { return fs::exists(recording); }, 60s, 200ms)) << log_text();
    struct stat st {};
    ASSERT_EQ(::stat(recording.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((data_dir / "recordings").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The damaged file is kept, byte for byte, under a name that says so.
    bool kept = false;
    for (const auto& e : fs::directory_iterator(data_dir)) {
        const auto name = e.path().filename().string();
        if (name.starts_with("data.db.damaged-") && !name.ends_with("-wal") &&
            !name.ends_with("-shm"))
            kept = read_file(e.path()) == damaged;
    }
    EXPECT_TRUE(kept);
    // No failed save to report.
    for (const auto& n : notifications.shown())
        EXPECT_EQ(n.body.find("could not save"), std::string::npos) << n.body;
    EXPECT_TRUE(program.running());
}

// A notification service that is activated but never comes (a desktop's
// service file whose program waits for a desktop that is not running) holds
// up neither the dictation that asked for its completion notice nor the next.
TEST_F(HotkeyDictation, ACompletionNoticeThatNeverComesHoldsUpNoTake) {
    // A bus that reads the service file from its start: the sound server
    // on the old one goes first.
    pipewire.reset();
    bus.reset();
    const auto services = env.data_home() / "dbus-1" / "services";
    fs::create_directories(services);
    write_file(services / "org.freedesktop.Notifications.service",
               "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/sleep 600\n");
    bus = std::make_unique<SessionBus>(env);
    pipewire = std::make_unique<PipeWireStack>(*bus);
    auto settings = hotkey_settings();
    settings.notifications.show_completion = true;
    write_settings(settings);
    const auto phrase = open_the_door();

    PeerProcess program = start_program();
    ASSERT_TRUE(log_has("Orvel initialized successfully")) << log_text();
    auto target = display->open_target("notice-target", TargetMode::Raw);
    target->focus();
    const std::string started = "Audio recording started";
    for (std::size_t take = 1; take <= 2; ++take) {
        pipewire->drain_microphone();
        ASSERT_TRUE(hold_until_seen()) << log_text();
        // The first take's notice is still on its way when the second starts:
        // the session must be free again by then.
        ASSERT_TRUE(
            wait_until([&] { return occurrences(log_text(), started) >= take; }, 20s, 100ms))
            << "take " << take << "\n"
            << log_text();
        ASSERT_TRUE(pipewire->feed_bytes(phrase, 30s)) << log_text();
        ASSERT_TRUE(pipewire->wait_microphone_took_all(30s));
        ASSERT_TRUE(xdotool(kLetGo));
        std::string expected;
        for (std::size_t i = 0; i < take; ++i) expected += "open the door";
        ASSERT_TRUE(target->wait_for_text(expected, 180s)) << target->text() << "\n" << log_text();
    }
    EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace orvel::test
