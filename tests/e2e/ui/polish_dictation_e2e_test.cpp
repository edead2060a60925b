// A dictation in the Email mode in the real program: the stand-in engine
// hears the phrase, a loopback OpenAI-compatible server polishes it, the
// xterm receives the polished text and the history row keeps both texts;
// with the server down the speech text goes in and the overlay ends in its
// normal Success, never an error.
#include <atomic>
#include <cstring>
#include <functional>

#include "config/app_config.hpp"
#include "db/database.hpp"
#include "db/sqlite.hpp"
#include "peers/engine_fixture.hpp"
#include "peers/http_server.hpp"
#include "peers/private_network.hpp"
#include "peers/speech_fixture.hpp"
#include "peers/xvfb_display.hpp"
#include "settings_ui.hpp"

namespace orvel::test {
namespace {

// Runs two dictations end to end: speech is fed to a virtual microphone, the hotkey is held with
// xdotool, and the result is read back from a terminal window, the log, the history database and
// the overlay page. One loopback server answers the cloud calls, and each test registers its
// routes before the program starts. The order then matters: the overlay watcher goes in first, the
// terminal gets the focus last, and only then is a phrase spoken. The driver talks to one window
// at a time, so scripts run in whichever one use_window chose last.
constexpr const char* kChat = "/groq/openai/v1/chat/completions";
constexpr const char* kKey = "gsk-polish-e2e-0123456789";
constexpr const char* kSpoken = "send an email to john";
constexpr const char* kPolished = "Send an email to John.";

// The extra pair of braces around the choice makes "choices" an array holding one object, which is
// where a client reads the message content.
Reply chat_reply(const std::string& content) {
    return Reply::json(200, {{"id", "chatcmpl-1"},
                             {"object", "chat.completion"},
                             {"model", "stand-in-model"},
                             {"choices",
                              {{{"index", 0},
                                {"message", {{"role", "assistant"}, {"content", content}}},
                                {"finish_reason", "stop"}}}}});
}

// One entry of the history table: `text` is its content, `raw` the speech text before any polish,
// and `timing` the parsed timing record, a discarded value when the column is not valid JSON.
struct Row {
    std::string text;
    std::string raw;
    json timing;
};

// The engine listens on a fixed loopback port: a network of the test's own.
class PolishDictation : public SettingsPageTest, private NetworkOfItsOwn {
protected:
    // Base classes are built before members, so the private network already exists when this
    // server starts to listen.
    HttpServer services;

    // Speech recognition stays local and only the polish goes to the groq provider, so a dropped
    // model server cannot hurt the transcription.
    void start_email_mode() {
        auto settings = base_settings();
        settings.hotkey = "Ctrl+Alt+Space";
        settings.stt_config.provider = "local";
        settings.stt_config.mode = config::STTMode::Local;
        settings.stt_config.local_model = "sensevoice";
        settings.voice_model = config::ModeModelRef{"local", "sensevoice"};
        settings.provider_keys["groq"] = kKey;
        settings.overlay_idle_behavior = config::OverlayIdleBehavior::Visible;
        // The capture file read at the end of the first test depends on this switch together with
        // the mode's context below.
        settings.logging.capture_llm_polish = true;
        // Both: the load keeps the active mode only when it is the default one.
        settings.active_mode_id = "email";
        settings.default_mode_id = "email";
        // Without this flag a missing Email mode would go unnoticed here, and the test would fail
        // much later for want of a polish.
        bool found = false;
        for (auto& m : settings.modes) {
            if (m.id != "email") continue;
            m.improve_enabled = true;
            m.language_model = config::ModeModelRef{"groq", "stand-in-model"};
            // With context on, a polish is also written to the capture file.
            m.context.enabled = true;
            found = true;
        }
        ASSERT_TRUE(found) << "the built-in Email mode";
        ProgramUiOptions options;
        // Sends the cloud calls to the loopback server. The provider's name starts each path
        // there, as in kChat, so one server can play several services.
        options.env = {{"ORVEL_AUTOMATION_SERVICES", services.base_url()}};
        options.audio = true;
        options.prepare_data = [](const std::filesystem::path&) { install_stand_in_sensevoice(); };
        ASSERT_NO_FATAL_FAILURE(start(settings, options));
    }

    // Records every kind the overlay shows, with its text, from now on.
    void watch_overlay() {
        // Leaves the driver on the overlay window, which overlay_seen relies on later.
        ASSERT_TRUE(ui->use_window("Orvel Overlay"));
        ASSERT_TRUE(ui->wait_for("return !!document.querySelector('.orvel-ov-root')", 30s));
        // Each call empties the list, so a later check sees only what came after it. The observer
        // of an earlier call stays alive, but both write to the same list and skip a state equal
        // to the last one, so nothing is doubled. The state at the moment of the call is recorded
        // only once something in the overlay changes.
        run(R"JS(
window.__seen = [];
const root = document.querySelector('.orvel-ov-root');
const note = () => {
  const kind = root.dataset.kind;
  const text = document.querySelector('.ov-pill')?.innerText ?? '';
  const last = window.__seen[window.__seen.length - 1];
  if (!last || last.kind !== kind || last.text !== text) window.__seen.push({kind, text});
};
new MutationObserver(note).observe(root, {attributes: true, subtree: true, childList: true,
                                          characterData: true});
return true;
)JS");
    }
    // Gives an empty list instead of null in a window where no watcher was installed.
    json overlay_seen() { return run("return window.__seen || []"); }

    // Returns as soon as the keys are released; waiting for the transcription is left to the
    // caller.
    void dictate(const std::string& phrase_text) {
        SpeechFixture speech;
        SpeechOptions o;
        o.lead_seconds = 0.3;
        o.trail_seconds = 0.8;
        // Three seconds of silence follow the phrase: samples per second times two bytes per
        // 16-bit sample. The pipe holds about two seconds, so once it has taken everything, the
        // phrase itself has reached the recording.
        const auto phrase = read_file(speech.speech(phrase_text, AudioFormat::RawS16, o)) +
                            std::string(3 * PipeWireStack::kMicRate * 2, '\0');
        // Clears audio left from an earlier take, which would otherwise be heard ahead of this
        // phrase.
        ui->pipewire()->drain_microphone();
        const std::string pressed = "Hold hotkey pressed - callback invoked";
        // The log keeps the lines of earlier takes, so a press is recognised by a growing count:
        // after one take this is 1 and the wait ends at 2.
        const auto before = count_of(pressed);
        ASSERT_TRUE(wait_until(
            [&] {
                run_command({"xdotool", "keydown", "ctrl+alt+space"}, 10s);
                const bool seen = wait_until([&] { return count_of(pressed) > before; }, 3s, 50ms);
                // A press that was not noticed is released, so the next try is a fresh key press.
                // After a noticed one the keys stay down, as the recording lasts while they are
                // held.
                if (!seen) run_command({"xdotool", "keyup", "space", "alt", "ctrl"}, 10s);
                return seen;
            },
            60s, 500ms))
            << log_text();
        ASSERT_TRUE(
            wait_until([&] { return count_of("Audio recording started") > before; }, 60s, 100ms))
            << log_text();
        // Fed only after the recording has started, or the beginning of the phrase would be lost.
        ASSERT_TRUE(ui->pipewire()->feed_bytes(phrase, 30s));
        run_command({"xdotool", "keyup", "space", "alt", "ctrl"}, 10s);
    }
    // Dictates until the window's text satisfies `landed`; a take the busy
    // machine's microphone delivered as silence ("no speech") is taken again.
    template <class Target>
    bool dictate_until(Target& target, const std::string& phrase,
                       const std::function<bool(const std::string&)>& landed) {
        const std::string empty = "Transcription empty (no speech)";
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto silent_before = count_of(empty);
            dictate(phrase);
            // A failed ASSERT inside dictate only returns from dictate, so the failure has to be
            // checked for here.
            if (::testing::Test::HasFatalFailure()) return false;
            // Ends on the text or on a new "no speech" line, so a silent take does not use up the
            // full three minutes.
            const bool done =
                wait_until([&] { return landed(target.text()) || count_of(empty) > silent_before; },
                           180s, 200ms);
            if (landed(target.text())) return true;
            // Only a newly logged silent take leads to another attempt. If the count went from 0
            // to 1 the loop goes on; a timeout without that line is a real failure.
            if (!done || count_of(empty) == silent_before) return false;
        }
        return false;
    }
    std::size_t count_of(const std::string& needle) const {
        const auto text = log_text();
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }

    // A database that cannot be opened or queried yet gives an empty list, so callers can simply
    // poll. Rows come oldest first, which makes rows[0] the first dictation and rows[1] the
    // second.
    std::vector<Row> history_rows() {
        std::vector<Row> rows;
        auto conn = db::open_db_at(ui->data_dir() / "data.db");
        if (!conn) return rows;
        auto st = conn->prepare(
            "SELECT content, raw_stt, pipeline_timing FROM entries WHERE raw_stt IS NOT NULL "
            "ORDER BY created_at");
        if (!st) return rows;
        while (true) {
            auto more = st->step();
            // An error and the end of the rows both stop the loop, keeping what was read so far.
            if (!more || !*more) break;
            rows.push_back({st->text(0), st->text(1), json::parse(st->text(2), nullptr, false)});
        }
        return rows;
    }
};

TEST_F(PolishDictation, EmailModePolishesIntoTheXtermAndFallsBackWhenTheServerIsDown) {
    // Atomic because the test body changes it while the server's handler may be reading it.
    std::atomic<bool> down{false};
    services.on("POST", kChat, [&](const ReceivedRequest& r) {
        if (down) return Reply::dropped();
        // A wrong or missing key gets no polish, so the polished text arriving also shows that the
        // stored key was sent.
        if (r.header("Authorization").value_or("") != std::string("Bearer ") + kKey)
            return Reply::json(401, {{"error", {{"message", "Invalid API Key"}}}});
        return chat_reply(kPolished);
    });
    start_email_mode();
    auto target = ui->display().open_target("Orvel Terminal Target", TargetMode::Raw);
    watch_overlay();
    // Focus comes last, so that the typed text lands in the terminal.
    target->focus();

    // The raw speech text cannot satisfy this: it begins with a small "s" and has no full stop,
    // and the search is exact.
    ASSERT_TRUE(dictate_until(
        *target, kSpoken,
        [](const std::string& got) { return got.find(kPolished) != std::string::npos; }))
        << "window got: " << target->text() << "\n"
        << log_text();
    std::vector<Row> rows;
    // The row may be written after the text is typed, so it is polled for. Exactly one is
    // expected.
    ASSERT_TRUE(wait_until(
        [&] {
            rows = history_rows();
            return rows.size() == 1;
        },
        60s, 200ms))
        << log_text();
    EXPECT_EQ(rows[0].text, kPolished);
    EXPECT_EQ(rows[0].raw, kSpoken);
    EXPECT_EQ(rows[0].timing.value("polish", ""), "kept") << rows[0].timing.dump();
    EXPECT_EQ(rows[0].timing.value("llm_kept", false), true);
    EXPECT_TRUE(rows[0].timing.contains("llm_ms")) << rows[0].timing.dump();
    // The model saw the Email mode's profile and the fenced speech.
    const auto sent = services.requests();
    ASSERT_FALSE(sent.empty());
    const auto body = sent.back().json();
    EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("Extended profile: Email"),
              std::string::npos);
    EXPECT_NE(body["messages"][1]["content"].get<std::string>().find(kSpoken), std::string::npos);
    // The opt-in capture file holds the polish: what was heard and what was typed.
    const auto captured =
        read_file(ui->data_dir() / "diagnostics" / "llm-polish" / "sessions.jsonl");
    // The search is for compact JSON, with no space after the colon.
    EXPECT_NE(captured.find(std::string("\"transcript\":\"") + kSpoken + "\""), std::string::npos)
        << captured;
    EXPECT_NE(captured.find(std::string("\"text_injected\":\"") + kPolished + "\""),
              std::string::npos)
        << captured;
    ASSERT_TRUE(wait_until(
        [&] {
            // Looks through all recorded states, since Success may already have given way to
            // another one.
            for (const auto& s : overlay_seen())
                if (s.value("kind", "") == "Success") return true;
            return false;
        },
        30s, 100ms))
        << overlay_seen().dump();

    // The model server is down: the speech text goes in, the failure is
    // recorded, and the overlay shows no error.
    down = true;
    ASSERT_TRUE(ui->screenshot("polish-dictation-kept.png"));
    // Starts a new list, so the Success recorded for the first dictation does not count for the
    // second.
    watch_overlay();
    target->focus();
    ASSERT_TRUE(dictate_until(*target, kSpoken,
                              [](const std::string& got) {
                                  // The terminal still shows the first dictation. With the
                                  // polished text at 0, the search for the raw text starts at 22,
                                  // just behind it.
                                  const auto first = got.find(kPolished);
                                  return first != std::string::npos &&
                                         got.find(kSpoken, first + std::strlen(kPolished)) !=
                                             std::string::npos;
                              }))
        << "window got: " << target->text() << "\n"
        << log_text();
    ASSERT_TRUE(wait_until(
        [&] {
            rows = history_rows();
            return rows.size() == 2;
        },
        60s, 200ms))
        << log_text();
    EXPECT_EQ(rows[1].text, kSpoken);
    EXPECT_EQ(rows[1].raw, kSpoken);
    EXPECT_EQ(rows[1].timing.value("polish", ""), "error") << rows[1].timing.dump();
    EXPECT_TRUE(rows[1].timing.contains("polish_error"));
    EXPECT_NE(log_text().find("LLM dictation step failed; using raw transcript: "),
              std::string::npos);
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& s : overlay_seen())
                if (s.value("kind", "") == "Success") return true;
            return false;
        },
        30s, 100ms))
        << overlay_seen().dump();
    // Checks the whole sequence since the second watch, so an Error shown only briefly before
    // Success also fails.
    for (const auto& s : overlay_seen()) EXPECT_NE(s.value("kind", ""), "Error") << s.dump();
}

// A dictation whose speech service refuses the key is a check of that key
// like any other: the pill offers Fix (not Retry) and it opens the keys, the
// status bar and the sidebar say the key was refused instead of naming a
// ready engine, and a good key saved afterwards clears the pill.
TEST_F(PolishDictation, ARefusedKeyLeadsToFixAndEverySurfaceSaysSo) {
    services.on("POST", "/groq/openai/v1/audio/transcriptions",
                Reply::json(401, {{"error", {{"message", "Invalid API Key"}}}}));
    auto settings = base_settings();
    settings.hotkey = "Ctrl+Alt+Space";
    settings.stt_config.provider = "groq";
    settings.voice_model = config::ModeModelRef{"groq", "whisper-large-v3-turbo"};
    // The default mode gets the same voice model, so that the mode's own choice also points to the
    // refusing service.
    for (auto& m : settings.modes)
        if (m.id == "default") m.voice_model = settings.voice_model;
    settings.provider_keys["groq"] = kKey;
    settings.overlay_idle_behavior = config::OverlayIdleBehavior::Visible;
    ProgramUiOptions options;
    options.env = {{"ORVEL_AUTOMATION_SERVICES", services.base_url()}};
    options.audio = true;
    ASSERT_NO_FATAL_FAILURE(start(settings, options));
    auto target = ui->display().open_target("Orvel Terminal Target", TargetMode::Raw);
    watch_overlay();
    target->focus();
    // A take that logs no failure within two minutes is spoken again, three times at most; the
    // assertion after the loop decides.
    for (int attempt = 0; attempt < 3 && count_of("Transcription failed:") == 0; ++attempt) {
        dictate(kSpoken);
        ASSERT_FALSE(HasFatalFailure());
        wait_until([&] { return count_of("Transcription failed:") > 0; }, 120s, 200ms);
    }
    ASSERT_GT(count_of("Transcription failed:"), 0u) << log_text();
    ASSERT_TRUE(ui->wait_for(
        "return document.querySelector('.orvel-ov-root')?.dataset.kind === 'NeedsFix'", 30s))
        << overlay_seen().dump();
    const auto buttons =
        run("return Array.from(document.querySelectorAll('.ov-pill button.ov-btn'))"
            ".map((b) => b.textContent.trim())");
    // Compares the whole list in order, so an additional Retry button would fail here.
    EXPECT_EQ(buttons, json::array({"Fix", "Dismiss"})) << buttons.dump();
    // Its sentence is whole, in the pill's short form.
    auto label = ui->wait_for(R"JS(
const l = document.querySelector('.ov-label.warning');
if (!l) return null;
return l.scrollWidth <= l.clientWidth + 1 ? l.innerText.trim() : 'cut: ' + l.innerText.trim();
)JS");
    ASSERT_TRUE(label);
    // A label wider than its box comes back with "cut: " in front, so clipped text fails this
    // comparison and shows up in the message.
    EXPECT_EQ(*label, "API key refused \u2014 press Fix");
    ASSERT_TRUE(ui->screenshot("pill-key-refused.png"));

    ASSERT_TRUE(ui->use_window("Orvel"));
    EXPECT_TRUE(ui->wait_for(
        "return document.querySelector('[data-chip=engine]')?.innerText.includes('Groq key "
        "refused')"))
        << ui->read(By::css("[data-chip=engine]")).value_or("");
    EXPECT_TRUE(ui->wait_for(
        "return document.querySelector('.dictation .state')?.innerText.includes('refused')"));
    ASSERT_TRUE(ui->screenshot("frame-key-refused.png"));

    // Fix opens the provider keys.
    ASSERT_TRUE(ui->use_window("Orvel Overlay"));
    ASSERT_TRUE(ui->click(By::role("button", "Fix")));
    ASSERT_TRUE(ui->use_window("Orvel"));
    EXPECT_TRUE(
        ui->wait_for("return document.querySelector('[data-current-page=settings]') !== null"));

    // A new key: the pill no longer tells of the refused one.
    auto stored =
        ui->invoke("set_provider_key", {{"provider", "groq"}, {"apiKey", "gsk-new-0123"}});
    // The reply must carry "ok"; the pill is checked only once the new key was accepted for
    // storage.
    ASSERT_TRUE(stored && stored->contains("ok")) << (stored ? stored->dump() : "");
    ASSERT_TRUE(ui->use_window("Orvel Overlay"));
    EXPECT_TRUE(ui->wait_for(
        "return document.querySelector('.orvel-ov-root')?.dataset.kind !== 'NeedsFix'", 30s))
        << overlay_seen().dump();
}

}  // namespace
}  // namespace orvel::test
