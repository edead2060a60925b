// Whole dictations in the running program with its real neighbours: the cue
// sounds recorded from the null sink's monitor, the tray item's title on the
// private bus, the user's clipboard, an xterm receiving the text with the
// default settings, and the sensitive-application rule with and without the
// installed local engine. Each test runs in a network namespace of its own:
// the local engine listens on a fixed loopback port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "config/app_config.hpp"
#include "db/applications.hpp"
#include "db/database.hpp"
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

constexpr const char* kWiredHoldKeys = "ctrl+alt+space";
const std::vector<std::string> kWiredLetGo = {"keyup", "space", "alt", "ctrl"};
constexpr const char* kUserClipboard = "what the user copied before";
constexpr const char* kRefusal =
    "This app is marked sensitive. Install a local speech engine in Settings → Local providers "
    "before dictating here.";

// Runs of 20 ms windows louder than -40 dBFS in raw 16 kHz mono s16le audio,
// as (start ms, end ms); runs closer than 300 ms are one sound.
std::vector<std::pair<int, int>> loud_runs(const std::vector<std::int16_t>& samples) {
    constexpr std::size_t kWindow = 320;
    std::vector<std::pair<int, int>> runs;
    for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        double acc = 0;
        for (std::size_t i = at; i < at + kWindow; ++i) acc += double(samples[i]) * samples[i];
        const double rms = std::sqrt(acc / kWindow) / 32768.0;
        if (rms < 0.01) continue;
        const int ms = static_cast<int>(at / 16);
        if (!runs.empty() && ms - runs.back().second <= 300)
            runs.back().second = ms + 20;
        else
            runs.emplace_back(ms, ms + 20);
    }
    return runs;
}

// Every distinct title the tray item shows, in order, read over the bus.
class TitleFollower {
public:
    TitleFollower(const TrayWatcher& watcher, RegisteredItem item)
        : watcher_(watcher), item_(std::move(item)), thread_([this] { run(); }) {}
    ~TitleFollower() {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> titles() const {
        std::lock_guard lock(mutex_);
        return titles_;
    }

private:
    void run() {
        while (!stop_) {
            if (auto t = watcher_.item_property(item_, "Title")) {
                std::lock_guard lock(mutex_);
                if (titles_.empty() || titles_.back() != *t) titles_.push_back(*t);
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    const TrayWatcher& watcher_;
    RegisteredItem item_;
    mutable std::mutex mutex_;
    std::vector<std::string> titles_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class WiredDictation : public ::testing::Test {
protected:
    NetworkOfItsOwn network;
    IsolatedEnv env{"orvel-wired-dictation"};
    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<PipeWireStack> pipewire;
    std::unique_ptr<TrayWatcher> watcher;
    fs::path data_dir;
    fs::path log;
    config::AppConfig settings = config::AppConfig::default_config();

    void SetUp() override {
        display = std::make_unique<XvfbDisplay>(env, XvfbOptions{.window_manager = true});
        bus = std::make_unique<SessionBus>(env);
        pipewire = std::make_unique<PipeWireStack>(*bus);
        watcher = std::make_unique<TrayWatcher>(bus->address());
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

        // The defaults, but for the hotkey, the local engine and the window.
        settings.hotkey = "Ctrl+Alt+Space";
        settings.stt_config.provider = "local";
        settings.stt_config.mode = config::STTMode::Local;
        settings.stt_config.local_model = "sensevoice";
        settings.voice_model = config::ModeModelRef{"local", "sensevoice"};
        settings.auto_start = false;
        settings.start_in_focus = false;
        settings.pause_media_during_dictation = false;
        settings.duck_other_audio_during_dictation = false;
    }

    void TearDown() override { xdotool(kWiredLetGo); }

    void write_settings() {
        write_file(data_dir / "config.json", settings.serialize(config::JsonForm::File));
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

    std::unique_ptr<PeerProcess> start_program() {
        SpawnOptions options;
        options.log = log;
        auto program =
            std::make_unique<PeerProcess>(std::vector<std::string>{ORVEL_VOICE_BIN}, options);
        EXPECT_TRUE(log_has("Orvel initialized successfully")) << log_text();
        return program;
    }

    // Holds the hotkey down until the program's key listener has seen it (it
    // may still be connecting when start-up reports success).
    bool hold_until_seen() {
        const std::string pressed = "Hold hotkey pressed - callback invoked";
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto before = occurrences(log_text(), pressed);
            if (!xdotool({"keydown", kWiredHoldKeys})) return false;
            if (wait_until([&] { return occurrences(log_text(), pressed) > before; }, 5s, 50ms))
                return true;
            xdotool(kWiredLetGo);
            std::this_thread::sleep_for(1s);
        }
        return false;
    }

    // One spoken phrase while the hotkey is held.
    void dictate(const std::string& phrase_text) {
        SpeechFixture speech;
        SpeechOptions o;
        o.lead_seconds = 0.3;
        o.trail_seconds = 0.8;
        const auto phrase = read_file(speech.speech(phrase_text, AudioFormat::RawS16, o));
        pipewire->drain_microphone();
        ASSERT_TRUE(hold_until_seen()) << log_text();
        ASSERT_TRUE(log_has("Audio recording started")) << log_text();
        ASSERT_TRUE(pipewire->feed_bytes(phrase, 30s)) << log_text();
        // What the FIFO still buffers reaches the recording before the key goes up.
        ASSERT_TRUE(pipewire->wait_microphone_took_all(30s));
        ASSERT_TRUE(xdotool(kWiredLetGo));
        ASSERT_TRUE(log_has("Stopping dictation...")) << log_text();
    }

    std::vector<history::HistoryEntry> wait_for_history(std::chrono::milliseconds timeout = 180s) {
        std::vector<history::HistoryEntry> rows;
        wait_until(
            [&] {
                if (!fs::exists(data_dir / "data.db")) return false;
                auto got = history::get_history();
                if (!got || got->empty()) return false;
                rows = *got;
                return true;
            },
            timeout, 500ms);
        return rows;
    }

    std::string clipboard() const {
        auto r = run_command({"xclip", "-selection", "clipboard", "-o"}, 10s);
        return r.ok() ? r.out : std::string("<unreadable: ") + r.describe() + ">";
    }
};

TEST_F(WiredDictation, DefaultDictationIntoXtermPlaysCuesFollowsTheTrayAndKeepsTheClipboard) {
    install_stand_in_sensevoice();
    settings.notifications.sound_enabled = true;
    write_settings();  // insertion method Auto: the default

    auto target = display->open_target("Orvel Terminal Target", TargetMode::Raw);
    write_file(env.root() / "clip.txt", kUserClipboard);
    PeerProcess clip(
        {"xclip", "-selection", "clipboard", "-i", "-quiet", (env.root() / "clip.txt").string()});
    ASSERT_TRUE(wait_until([&] { return clipboard() == kUserClipboard; }, 10s, 100ms));

    const fs::path recorded = env.root() / "sink.raw";
    // Short fragments: by default the server hands a recorder its audio in
    // chunks of seconds, and the last cue would still be in one at the end.
    PeerProcess recorder({"parecord", "--device=testsink.monitor", "--raw", "--format=s16le",
                          "--rate=16000", "--channels=1", "--latency-msec=20", recorded.string()});

    auto program = start_program();
    auto item = watcher->wait_for_item(30s);
    ASSERT_TRUE(item) << log_text();
    TitleFollower titles(*watcher, *item);
    ASSERT_TRUE(wait_until([&] { return !titles.titles().empty(); }, 30s, 50ms));
    // The background start's sound must be over before the take's start cue,
    // or the two reach the recorder as one sound.
    ASSERT_TRUE(wait_until(
        [&] {
            const auto samples = SpeechFixture::read_s16(recorded);
            const auto heard = loud_runs(samples);
            return heard.size() == 1 &&
                   static_cast<int>(samples.size() / 16) > heard.front().second + 500;
        },
        30s, 50ms))
        << "loud runs on the sink: "
        << ::testing::PrintToString(loud_runs(SpeechFixture::read_s16(recorded)));

    target->focus();
    dictate("open the door");

    ASSERT_TRUE(target->wait_for(
        [](const std::string& got) { return got.find("open the door") != std::string::npos; },
        180s))
        << "window got: " << target->text() << "\n"
        << log_text();
    const auto rows = wait_for_history();
    ASSERT_EQ(rows.size(), 1u) << log_text();
    EXPECT_EQ(rows.front().text, "open the door");
    // The application cache named it from its desktop entry, not "Xterm".
    EXPECT_EQ(rows.front().target_app.value_or("<none>"), "xterm");
    {
        auto conn = db::open_db();
        ASSERT_TRUE(conn) << conn.error().to_string();
        auto cached = db::get_or_resolve_application(*conn, "xterm", std::nullopt, {});
        ASSERT_TRUE(cached) << cached.error().to_string();
        EXPECT_EQ(cached->display_name, "XTerm");
    }

    // Typed, not pasted: a terminal hands Ctrl+V to its program as one byte.
    EXPECT_EQ(target->text().find('\x16'), std::string::npos) << target->text();
    EXPECT_TRUE(log_has("Injection success: chars=13 words=3 method=Keystrokes", 10s))
        << log_text();

    // The tray followed the take and came back to rest.
    ASSERT_TRUE(wait_until([&] { return titles.titles().back() == "Orvel - Ready"; }, 30s, 50ms));
    const auto seen = titles.titles();
    auto at = [&](const std::string& t) { return std::find(seen.begin(), seen.end(), t); };
    ASSERT_NE(at("Orvel - Recording..."), seen.end()) << ::testing::PrintToString(seen);
    ASSERT_NE(at("Orvel - Processing..."), seen.end()) << ::testing::PrintToString(seen);
    EXPECT_LT(at("Orvel - Recording..."), at("Orvel - Processing..."))
        << ::testing::PrintToString(seen);

    // The cues reached the default output as three separate sounds: the
    // start hidden in the tray, the start of the take and its end.
    // A loaded machine can hand the end cue to the recorder late: wait for it.
    std::vector<std::pair<int, int>> runs;
    wait_until(
        [&] {
            runs = loud_runs(SpeechFixture::read_s16(recorded));
            return runs.size() >= 3;
        },
        30s, 100ms);
    recorder.stop();
    runs = loud_runs(SpeechFixture::read_s16(recorded));
    ASSERT_EQ(runs.size(), 3u) << "loud runs on the sink: " << ::testing::PrintToString(runs)
                               << "\n"
                               << log_text();
    EXPECT_GE(runs[2].first - runs[1].second, 1000)
        << "the end cue comes when the key goes up, seconds after the start cue";
    EXPECT_EQ(log_text().find("Failed to play dictation"), std::string::npos) << log_text();

    EXPECT_EQ(clipboard(), kUserClipboard);
    EXPECT_TRUE(program->running());
}

TEST_F(WiredDictation, SensitiveApplicationIsTranscribedLocallyWhenTheEngineIsInstalled) {
    install_stand_in_sensevoice();
    // Cloud speech whose service cannot be reached from the test's own
    // network: only the sensitive rule can make this work.
    settings.stt_config.provider = "openai";
    settings.stt_config.mode = config::STTMode::Cloud;
    settings.stt_config.local_model = std::nullopt;
    settings.voice_model = config::ModeModelRef{"openai", "whisper-1"};
    settings.provider_keys["openai"] = "sk-test-unreachable";
    settings.notifications.sound_enabled = false;
    settings.privacy.sensitive_app_detection = true;
    settings.privacy.sensitive_app_patterns.push_back(
        {"Vault Target", config::PatternType::WindowTitle, config::PrivacyAction::ForceLocal});
    write_settings();

    auto target = display->open_target("Vault Target", TargetMode::Raw);
    auto program = start_program();
    target->focus();
    dictate("hello world");

    ASSERT_TRUE(target->wait_for(
        [](const std::string& got) { return got.find("hello world") != std::string::npos; }, 180s))
        << "window got: " << target->text() << "\n"
        << log_text();
    const auto rows = wait_for_history();
    ASSERT_EQ(rows.size(), 1u) << log_text();
    EXPECT_EQ(rows.front().text, "hello world");
    EXPECT_EQ(rows.front().stt_mode, "Local");
    EXPECT_EQ(log_text().find(kRefusal), std::string::npos) << log_text();
}

TEST_F(WiredDictation, SensitiveApplicationIsRefusedWithoutALocalEngine) {
    settings.stt_config.provider = "openai";
    settings.stt_config.mode = config::STTMode::Cloud;
    settings.stt_config.local_model = std::nullopt;
    settings.voice_model = config::ModeModelRef{"openai", "whisper-1"};
    settings.provider_keys["openai"] = "sk-test-unreachable";
    settings.notifications.sound_enabled = false;
    settings.privacy.sensitive_app_detection = true;
    settings.privacy.sensitive_app_patterns.push_back(
        {"Vault Target", config::PatternType::WindowTitle, config::PrivacyAction::ForceLocal});
    write_settings();

    auto target = display->open_target("Vault Target", TargetMode::Raw);
    auto program = start_program();
    target->focus();
    // The start is refused before the microphone opens: the overlay and the
    // panel ask for a local engine.
    ASSERT_TRUE(hold_until_seen()) << log_text();
    ASSERT_TRUE(log_has("Dictation not started, needs a fix: sensitive_no_local")) << log_text();
    ASSERT_TRUE(xdotool(kWiredLetGo));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(log_text().find("Audio recording started"), std::string::npos) << log_text();
    const auto rows = history::get_history();
    EXPECT_TRUE(!rows || rows->empty());
    EXPECT_EQ(target->text().find("hello"), std::string::npos) << target->text();
    EXPECT_TRUE(program->running());
}

}  // namespace
}  // namespace orvel::test
