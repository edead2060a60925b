// The overlay page in the real program's "Orvel Overlay" window, driven with
// WebKitWebDriver: each state as the native side sends it, its controls and
// their names, a reloaded page finding its state again, and the main
// window's dictation switch reaching the overlay as "settings_updated".
#include <gtest/gtest.h>

#include "peers/peer_process.hpp"
#include "peers/program_ui.hpp"

namespace orvel::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

class OverlayPageE2E : public ::testing::TestWithParam<std::string> {
protected:
    void start(json settings) {
        ProgramUiOptions options;
        options.binary = ORVEL_VOICE_BIN;
        options.settings = std::move(settings);
        options.ready_script = "return document.querySelector('[data-face=frame]') !== null";
        auto started = ProgramUi::start(options);
        ASSERT_TRUE(started) << started.error().to_string();
        ui = std::move(*started);
    }

    void overlay() {
        auto r = ui->use_window("Orvel Overlay");
        ASSERT_TRUE(r) << r.error().to_string();
        auto ready = ui->wait_for("return !!document.querySelector('.ov-pill')", 30s);
        ASSERT_TRUE(ready) << ready.error().to_string();
    }

    // Sends a state to every window, as the native emitter does.
    void broadcast(const json& record) {
        auto r = ui->driver().execute(
            "return window.__ORVEL_SHELL__.emit('overlay-state-broadcast', arguments[0])"
            ".then(() => true)",
            json::array({record}));
        ASSERT_TRUE(r) << r.error().to_string();
    }

    void shows(const std::string& kind) {
        auto r = ui->wait_for(
            "return document.querySelector('.orvel-ov-root')?.dataset.kind === '" + kind + "'");
        ASSERT_TRUE(r) << kind << ": " << r.error().to_string();
    }

    std::string pill_text() {
        return ui->driver()
            .execute("return document.querySelector('.ov-pill').innerText")
            .value_or(json(""))
            .get<std::string>();
    }

    std::unique_ptr<ProgramUi> ui;
};

TEST_P(OverlayPageE2E, EachStateDrawsItsPillWithNamedControls) {
    const std::string theme = GetParam();
    start({{"onboarding_complete", true},
           {"theme_preference", theme},
           {"overlay_idle_behavior", "Visible"}});
    overlay();
    const std::string suffix = "-" + theme + ".png";

    broadcast({{"kind", "Listening"}, {"sensitive_app", false}});
    shows("Listening");
    EXPECT_NE(pill_text().find("Listening"), std::string::npos) << pill_text();
    ASSERT_TRUE(ui->screenshot("overlay-listening" + suffix));

    for (double level : {0.1, 0.6, 0.9, 0.3}) {
        broadcast({{"kind", "Recording"}, {"level", level}, {"context_sources", json::array()}});
        shows("Recording");
    }
    EXPECT_TRUE(ui->find(By::role("button", "Stop recording")));
    ASSERT_TRUE(ui->screenshot("overlay-recording" + suffix));

    broadcast({{"kind", "Processing"},
               {"elapsed_secs", 3},
               {"expected_secs", 120},
               {"attempt", 1},
               {"message", nullptr}});
    shows("Processing");
    EXPECT_NE(pill_text().find("Transcribing"), std::string::npos) << pill_text();
    EXPECT_NE(pill_text().find("3s"), std::string::npos) << pill_text();
    EXPECT_TRUE(ui->find(By::role("button", "Cancel")));
    ASSERT_TRUE(ui->screenshot("overlay-processing" + suffix));

    broadcast({{"kind", "Success"}, {"word_count", 3}, {"copied", false}});
    shows("Success");
    EXPECT_NE(pill_text().find("Inserted 3 words"), std::string::npos) << pill_text();
    ASSERT_TRUE(ui->screenshot("overlay-success" + suffix));

    broadcast({{"kind", "ClipboardFallback"}, {"target_app_label", "gedit"}, {"char_count", 12}});
    shows("ClipboardFallback");
    EXPECT_NE(pill_text().find("Copied \u2014 press Ctrl+V"), std::string::npos) << pill_text();
    EXPECT_NE(pill_text().find("Click gedit, then paste"), std::string::npos) << pill_text();
    EXPECT_TRUE(ui->find(By::role("button", "Paste")));
    EXPECT_TRUE(ui->find(By::role("button", "Dismiss")));
    ASSERT_TRUE(ui->screenshot("overlay-clipboard-fallback" + suffix));

    broadcast(
        {{"kind", "Error"}, {"message", "HTTP 401 Unauthorized"}, {"can_retranscribe", false}});
    shows("Error");
    EXPECT_NE(pill_text().find("API key issue \u2014 check Settings"), std::string::npos)
        << pill_text();
    EXPECT_TRUE(ui->find(By::role("button", "Retry")));
    ASSERT_TRUE(ui->screenshot("overlay-error" + suffix));

    broadcast({{"kind", "NeedsFix"},
               {"code", "dictation_off"},
               {"message", "Dictation is off"},
               {"mode_id", "default"}});
    shows("NeedsFix");
    EXPECT_TRUE(ui->find(By::role("button", "Turn on")));
    // The switch names the mode it shows.
    EXPECT_TRUE(ui->find(By::role("button", "Switch mode (Plain)")));
    ASSERT_TRUE(ui->screenshot("overlay-needs-fix" + suffix));

    // A record with a wrong field type is dropped: the pill stays as it was.
    broadcast({{"kind", "Recording"}, {"level", "loud"}});
    broadcast({{"kind", "Status"}, {"message", "after"}});
    shows("Status");
    EXPECT_NE(pill_text().find("after"), std::string::npos);
}

TEST_P(OverlayPageE2E, PillAppletPageEditsTheChip) {
    const std::string theme = GetParam();
    start({{"onboarding_complete", true}, {"theme_preference", theme}});
    auto opened = ui->open_page("pill");
    ASSERT_TRUE(opened) << opened.error().to_string();
    ASSERT_TRUE(ui->screenshot("pill-applet-page-" + theme + ".png"));
    ASSERT_TRUE(ui->find(By::css("[data-page=pill]")));
    EXPECT_TRUE(ui->find(By::text("Orvel is not in your panel yet.")));
    auto slider = ui->find(By::label("Chip size"));
    ASSERT_TRUE(slider) << slider.error().to_string();
    ASSERT_TRUE(ui->driver().send_keys(*slider, "\uE010"));  // End: the largest size
    EXPECT_TRUE(test::wait_until(
        [&] { return ui->saved_settings().value("pill_scale", 0.0) == 1.5; }, 20s, 100ms))
        << ui->saved_settings().dump();
    ASSERT_TRUE(ui->click(By::role("button", "Reset")));
    EXPECT_TRUE(test::wait_until(
        [&] { return ui->saved_settings().value("pill_scale", 0.0) == 1.0; }, 20s, 100ms))
        << ui->saved_settings().dump();
    ASSERT_TRUE(ui->click(By::role("radio", "Bars Nine level bars")));
    EXPECT_TRUE(test::wait_until(
        [&] { return ui->saved_settings().value("waveform_style", "") == "Bars"; }, 20s, 100ms))
        << ui->saved_settings().dump();
}

INSTANTIATE_TEST_SUITE_P(Themes, OverlayPageE2E, ::testing::Values("Light", "Dark"));

class OverlayWindowE2E : public OverlayPageE2E {};

TEST_F(OverlayWindowE2E, AReloadedPageFindsItsStateAgain) {
    start({{"onboarding_complete", true}, {"overlay_idle_behavior", "Visible"}});
    overlay();
    // The native side's last event is what a fresh page starts from.
    auto sent = ui->invoke("get_overlay_initial_state");
    ASSERT_TRUE(sent) << sent.error().to_string();
    const std::string kind = (*sent)["ok"].value("kind", "");
    ASSERT_FALSE(kind.empty()) << sent->dump();
    ASSERT_TRUE(ui->driver().execute("location.reload(); return true"));
    overlay();
    shows(kind);
    EXPECT_TRUE(ui->driver()
                    .execute("return document.getElementById('overlay-boot') === null")
                    .value_or(json(false))
                    .get<bool>());
}

// A page that asks for its state after the first page said it was ready (a
// reload, a recovery) brings its window back, unless the settings keep the
// idle pill away. The overlay trace tells the command's own show from the
// watchdog's, which shows with force.
TEST_F(OverlayWindowE2E, TheInitialStateBringsAHiddenWindowBack) {
    const std::string own_show = R"("event":"topmost_reset","detail":"show"})";
    const struct {
        const char* idle;
        bool shows;
    } cases[] = {{"Visible", true}, {"Faded", true}, {"Hidden", false}, {"HiddenWithPeek", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idle);
        ProgramUiOptions options;
        options.binary = ORVEL_VOICE_BIN;
        options.settings = {{"onboarding_complete", true}, {"overlay_idle_behavior", c.idle}};
        options.env = {{"ORVEL_OVERLAY_TRACE", "1"}};
        options.ready_script = "return document.querySelector('[data-face=frame]') !== null";
        auto started = ProgramUi::start(options);
        ASSERT_TRUE(started) << started.error().to_string();
        ui = std::move(*started);
        const auto trace_file = ui->env().home() / ".orvel" / "overlay-probe" / "trace.jsonl";
        auto trace = [&] { return read_file(trace_file); };
        auto mapped = [&] { return !ui->display().find_windows("Orvel Overlay").empty(); };
        // The first "ready" of the page shows the window once.
        ASSERT_TRUE(
            wait_until([&] { return trace().find(own_show) != std::string::npos; }, 60s, 100ms))
            << trace();
        auto hidden = ui->invoke("hide_overlay_window");
        ASSERT_TRUE(hidden && hidden->contains("ok")) << (hidden ? hidden->dump() : "");
        ASSERT_TRUE(wait_until([&] { return !mapped(); }, 30s, 100ms));

        const auto before = trace().size();
        auto sent = ui->invoke("get_overlay_initial_state");
        ASSERT_TRUE(sent && sent->contains("ok")) << (sent ? sent->dump() : "");
        EXPECT_NE((*sent)["ok"].value("kind", ""), "Hidden") << sent->dump();
        // The show runs before the answer.
        EXPECT_EQ(trace().substr(before).find(own_show) != std::string::npos, c.shows)
            << trace().substr(before);
        if (c.shows) {
            EXPECT_TRUE(wait_until(mapped, 30s, 100ms));
        }
        ui.reset();
    }
}

TEST_F(OverlayWindowE2E, TheDictationSwitchSavesAndTheOverlayHearsOfIt) {
    start({{"onboarding_complete", true},
           {"overlay_idle_behavior", "Visible"},
           {"provider_keys", {{"openai", "sk-live-overlay-secret"}}}});
    overlay();
    ASSERT_TRUE(ui->driver().execute(
        "window.__seen = []; return window.__ORVEL_SHELL__.listen('settings_updated',"
        " (e) => window.__seen.push(e.payload)).then(() => true)"));
    ASSERT_TRUE(ui->use_window("Orvel"));
    ASSERT_TRUE(ui->click(By::role("switch", "Turn dictation off")));
    ASSERT_TRUE(test::wait_until(
        [&] { return ui->saved_settings().value("dictation_enabled", true) == false; }, 20s, 100ms))
        << ui->saved_settings().dump();
    overlay();
    auto heard =
        ui->wait_for("return window.__seen.some((s) => s && s.dictation_enabled === false)", 20s);
    EXPECT_TRUE(heard) << heard.error().to_string();
    // The overlay's copy of the settings holds no secrets.
    auto clean = ui->driver().execute(
        "return window.__seen.every((s) => !JSON.stringify(s).includes('overlay-secret'))");
    EXPECT_TRUE(clean && *clean == json(true))
        << ui->driver().execute("return JSON.stringify(window.__seen)").value_or(json()).dump();
    // Dictation off: the native side hides the pill.
    shows("Hidden");
}

}  // namespace
}  // namespace orvel::test
