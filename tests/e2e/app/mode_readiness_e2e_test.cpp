// Mode readiness and the Ask dictation in the running program, reached the
// way a panel applet reaches them (over the private session bus): a start in
// a mode whose local model is missing is refused with its fix, a mode whose
// speech engine is not ready cannot be chosen, and AskOrvel records an Ask
// take through the installed stand-in engine while the next take is a plain
// dictation. Each test has a network of its own: the local engine listens on
// a fixed loopback port.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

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

// Both constants are matched as substrings of the program's log. The log covers the whole run, so
// from the second take on a test has to see the count rise; mere presence would be satisfied by
// the first take's line.
const std::string kRecordingStarted = "Audio recording started";
const std::string kStoppingDictation = "Stopping dictation...";

// Both timestamps get the same fixed value, so the mode doesn't depend on the clock. An empty
// `voice` names no engine of the mode's own.
config::DictationMode custom_mode(std::string id, std::string name, config::ModeModelRef voice) {
    config::DictationMode m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.voice_model = std::move(voice);
    m.created_at = "2024-01-01T00:00:00Z";
    m.updated_at = m.created_at;
    return m;
}

// SetUp prepares the surroundings and fills `settings` but starts nothing. Each test adjusts
// `settings` and then calls start_program. Members are destroyed in reverse order, so the program
// goes before the sound server, bus, display and network it uses.
class ModeReadiness : public ::testing::Test {
protected:
    NetworkOfItsOwn network;
    IsolatedEnv env{"orvel-mode-readiness"};
    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<PipeWireStack> pipewire;
    // Empty until start_program, because the settings must be final before the process exists.
    std::optional<PeerProcess> program;
    fs::path data_dir;
    fs::path log;
    // Edits here reach the program only through the config.json that start_program writes; a
    // change made after that stays in the test.
    config::AppConfig settings = config::AppConfig::default_config();

    void SetUp() override {
        // The order matters: the sound server is built on the bus, so the bus must exist first.
        display = std::make_unique<XvfbDisplay>(env, XvfbOptions{.window_manager = true});
        bus = std::make_unique<SessionBus>(env);
        pipewire = std::make_unique<PipeWireStack>(*bus);
        data_dir = env.make_dir("data");
        env.set("ORVEL_CONFIG_DIR", data_dir.string());
        auto bin = env.make_dir("bin");
        // These scripts do nothing and report success, so start-up can run both commands without
        // touching the real desktop registration.
        for (const char* name : {"xdg-mime", "update-desktop-database"}) {
            write_file(bin / name, "#!/bin/sh\nexit 0\n");
            // Without the execute bit a PATH search would pass the script over.
            fs::permissions(bin / name, fs::perms::owner_all);
        }
        const char* path = std::getenv("PATH");
        // The scripts' folder goes first so that they win over installed programs of the same
        // name. An unset PATH gives a null pointer, which must not be joined to a string; the
        // result is then the folder followed by ":/usr/bin:/bin".
        env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        log = env.logs_dir() / "orvel-voice.log";

        settings.onboarding_complete = true;
        settings.stt_config.provider = "local";
        settings.stt_config.mode = config::STTMode::Local;
        // The engine is named twice, here and in voice_model. A test that wants another engine
        // changes both.
        settings.stt_config.local_model = "sensevoice";
        settings.voice_model = config::ModeModelRef{"local", "sensevoice"};
        settings.notifications.sound_enabled = false;
        settings.auto_start = false;
        settings.start_in_focus = false;
        settings.pause_media_during_dictation = false;
        settings.duck_other_audio_during_dictation = false;
        settings.privacy.sensitive_app_detection = false;
    }

    // An ASSERT in here only leaves this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to end the test as well. The log line alone isn't enough to go on:
    // the bus service is polled separately.
    void start_program() {
        write_file(data_dir / "config.json", settings.serialize(config::JsonForm::File));
        SpawnOptions options;
        options.log = log;
        program.emplace(std::vector<std::string>{ORVEL_VOICE_BIN}, options);
        ASSERT_TRUE(log_has("Orvel initialized successfully")) << log_text();
        // The panel service answers before a test calls it.
        ASSERT_TRUE(wait_until([&] { return property("State").has_value(); }, 30s, 100ms))
            << log_text();
    }

    std::string log_text() const { return read_file(log); }
    std::size_t count(const std::string& line) const { return occurrences(log_text(), line); }
    bool log_has(const std::string& text, std::chrono::milliseconds timeout = 60s) const {
        return wait_until([&] { return log_text().find(text) != std::string::npos; }, timeout,
                          100ms);
    }

    // An ok() result means the bus call was answered, not that the program did what was asked. A
    // refused SetActiveMode and an ignored AskOrvel both return ok, so tests look for the outcome
    // in the log or the properties.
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

    // A text property of the panel service, as an applet reads it.
    std::optional<std::string> property(const std::string& name) {
        auto r = run_command({"gdbus", "call", "--session", "--dest", "org.orvel.Voice1",
                              "--object-path", "/org/orvel/Voice1", "--method",
                              "org.freedesktop.DBus.Properties.Get", "org.orvel.Voice1", name},
                             10s);
        // No value means the call failed, for instance because the service isn't on the bus yet.
        // An empty string means it answered, but with empty text or something that isn't quoted
        // text.
        if (!r.ok()) return std::nullopt;
        // "(<'text'>,)"
        const auto open = r.out.find("<'");
        const auto close = r.out.rfind("'>");
        // For "(<'default'>,)" open is 1 and close is 10, so 7 characters are taken from position
        // 3. An empty text has close equal to open + 2 and passes. Anything closer would make the
        // unsigned length below wrap round to a huge number.
        if (open == std::string::npos || close == std::string::npos || close < open + 2)
            return std::string();
        return r.out.substr(open + 2, close - open - 2);
    }
    bool property_becomes(const std::string& name, const std::string& value,
                          std::chrono::milliseconds timeout = 30s) {
        // A failed read has no value and so equals no text; it is simply tried again until the
        // timeout.
        return wait_until([&] { return property(name) == value; }, timeout, 50ms);
    }

    nlohmann::json saved() const {
        // With exceptions off, a file that doesn't parse gives a discarded value instead of a
        // throw. It is not an object, which is what a caller can test before looking up keys.
        return nlohmann::json::parse(read_file(data_dir / "config.json"), nullptr, false);
    }

    // Returns raw 16-bit samples ready for feed_bytes, with 0.3 s before the words and 0.8 s after
    // them so that neither end of the speech is cut.
    std::string phrase(const std::string& text) {
        SpeechFixture speech;
        SpeechOptions o;
        o.lead_seconds = 0.3;
        o.trail_seconds = 0.8;
        return read_file(speech.speech(text, AudioFormat::RawS16, o));
    }

    // Asks over the bus until a recording starts (a take still being
    // finished refuses a new one).
    bool start_recording(const std::string& method) {
        const auto deadline = std::chrono::steady_clock::now() + 180s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Counted before the call, so a recording that starts at once is still seen as new.
            const auto before = count(kRecordingStarted);
            // A failed bus call ends the attempt for good; only a call that was answered but
            // started no recording within 10 s is repeated, until 180 s have passed.
            if (!call_panel(method).ok()) return false;
            if (wait_until([&] { return count(kRecordingStarted) > before; }, 10s, 100ms))
                return true;
        }
        return false;
    }

    // A missing database and a failed read both look like an empty history, so callers poll this
    // rather than trust a single reading.
    std::vector<history::HistoryEntry> history_rows() const {
        if (!fs::exists(data_dir / "data.db")) return {};
        auto got = history::get_history();
        return got ? *got : std::vector<history::HistoryEntry>{};
    }
};

TEST_F(ModeReadiness, StartInAModeWithoutItsLocalModelShowsTheFixOnThePanel) {
    // The stand-in runtime is there, the Whisper model is not.
    install_stand_in_sensevoice();
    settings.stt_config.local_model = "whisper_base";
    settings.voice_model = config::ModeModelRef{"local", "whisper_base"};
    ASSERT_NO_FATAL_FAILURE(start_program());

    auto r = call_panel("ToggleRecording");
    ASSERT_TRUE(r.ok()) << r.describe() << "\n" << log_text();
    ASSERT_TRUE(log_has("Dictation not started, needs a fix: local_model_missing")) << log_text();
    // State is waited for because it may follow the log line; the properties after it are then
    // read once.
    EXPECT_TRUE(property_becomes("State", "NeedsFix")) << property("State").value_or("<none>");
    EXPECT_EQ(property("NeedsFixCode"), "local_model_missing");
    EXPECT_EQ(property("ErrorMessage"), "Install the model");
    EXPECT_EQ(property("ModeId"), "default");
    // Absence can't be waited for, so a recording that started late gets a second to show itself
    // before the zero counts are checked.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(count(kRecordingStarted), 0u) << log_text();
    EXPECT_EQ(count("Starting dictation..."), 0u) << log_text();
    ASSERT_TRUE(program->running());
}

TEST_F(ModeReadiness, PanelCannotChooseAModeWhoseSpeechEngineIsMissing) {
    // Cloud speech with no key stored; every mode speaks through it.
    settings.stt_config.provider = "openai";
    settings.stt_config.mode = config::STTMode::Cloud;
    settings.stt_config.local_model = std::nullopt;
    settings.voice_model = config::ModeModelRef{"openai", "whisper-1"};
    settings.modes = config::AppConfig::default_config().modes;
    // The new mode has no voice of its own, so choosing it depends on the cloud engine set above,
    // which has no key.
    settings.modes.push_back(custom_mode("memo", "Memo", {}));
    settings.active_mode_id = "default";
    settings.default_mode_id = "default";
    ASSERT_NO_FATAL_FAILURE(start_program());
    // The revision is compared as JSON text, whatever its type; a missing key or unreadable file
    // gives an empty string.
    auto rev = [&] {
        const auto j = saved();
        return j.is_object() && j.contains("sync_settings_rev") ? j["sync_settings_rev"].dump()
                                                                : std::string();
    };
    const auto rev_before = rev();

    auto r = call_panel("SetActiveMode", {"memo"});
    ASSERT_TRUE(r.ok()) << r.describe();
    // Waiting for the refusal first matters: only after it do the unchanged mode and revision
    // below prove anything.
    ASSERT_TRUE(
        log_has("panel applet: set active mode failed: voice_not_ready:cloud_key_missing:"
                "Voice recognition is not ready: add your OpenAI API key in Settings → "
                "AI & Models."))
        << log_text();
    EXPECT_EQ(saved().value("active_mode_id", ""), "default");
    EXPECT_EQ(rev(), rev_before) << "nothing was saved";
    EXPECT_EQ(property("ModeId"), "default");

    // Choosing the mode already in force is always allowed, ready or not:
    // it is saved again as the settings window would save it.
    r = call_panel("SetActiveMode", {"default"});
    ASSERT_TRUE(r.ok()) << r.describe();
    // The active mode is "default" before and after, so the changed revision is the only sign of
    // this save.
    ASSERT_TRUE(wait_until([&] { return rev() != rev_before; }, 30s, 100ms)) << log_text();
    EXPECT_EQ(saved().value("active_mode_id", ""), "default");
    // The one failure is the refusal of "memo"; the second choice added none.
    EXPECT_EQ(count("panel applet: set active mode failed"), 1u) << log_text();
}

TEST_F(ModeReadiness, AskOrvelRecordsAnAskTakeAndTheNextTakeIsAPlainDictation) {
    install_stand_in_sensevoice();
    ASSERT_NO_FATAL_FAILURE(start_program());
    // The two takes speak different phrases, so the text in the history tells which take it came
    // from.
    const auto question = phrase("open the door");
    const auto plain = phrase("hello world");

    pipewire->drain_microphone();
    ASSERT_TRUE(start_recording("AskOrvel")) << log_text();
    EXPECT_TRUE(property_becomes("SessionKind", "command"))
        << property("SessionKind").value_or("<none>");
    ASSERT_TRUE(pipewire->feed_bytes(question, 30s)) << log_text();
    ASSERT_TRUE(pipewire->wait_microphone_took_all(30s));
    // Read just before the stop request. By the second take the log already holds a stop line, so
    // that take must raise the count beyond it.
    auto stops = count(kStoppingDictation);
    ASSERT_TRUE(call_panel("StopRecording").ok());
    ASSERT_TRUE(wait_until([&] { return count(kStoppingDictation) > stops; }, 30s, 100ms))
        << log_text();

    // The flag was taken by that take: the next one is an ordinary dictation.
    pipewire->drain_microphone();
    ASSERT_TRUE(start_recording("ToggleRecording")) << log_text();
    EXPECT_TRUE(property_becomes("SessionKind", "dictation"))
        << property("SessionKind").value_or("<none>");
    ASSERT_TRUE(pipewire->feed_bytes(plain, 30s)) << log_text();
    ASSERT_TRUE(pipewire->wait_microphone_took_all(30s));
    stops = count(kStoppingDictation);
    ASSERT_TRUE(call_panel("ToggleRecording").ok());
    ASSERT_TRUE(wait_until([&] { return count(kStoppingDictation) > stops; }, 30s, 100ms))
        << log_text();
    // Only the front row's text is compared, so a row left by the Ask take would neither end the
    // wait nor fail it.
    ASSERT_TRUE(wait_until(
        [&] {
            auto rows = history_rows();
            return !rows.empty() && rows.front().text == "hello world";
        },
        180s, 500ms))
        << log_text();
    EXPECT_EQ(count("Ask Orvel ignored"), 0u) << log_text();
    ASSERT_TRUE(program->running());
}

TEST_F(ModeReadiness, AskOrvelIsIgnoredWhileDictationIsOff) {
    install_stand_in_sensevoice();
    settings.dictation_enabled = false;
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(call_panel("AskOrvel").ok());
    // This line shows that the request arrived and was turned down, so the zero recordings below
    // aren't just a call that got lost.
    ASSERT_TRUE(log_has("Ask Orvel ignored: dictation is off")) << log_text();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(count(kRecordingStarted), 0u);
    // Dictation switched off is the user's choice, so unlike a missing model it must not put the
    // panel in NeedsFix.
    EXPECT_NE(property("State"), "NeedsFix") << "a silent refusal";
}

}  // namespace
}  // namespace orvel::test
