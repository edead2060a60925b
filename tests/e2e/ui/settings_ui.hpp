/*
 * Builds a fixture whose helpers drive one running program through its window and then check the
 * effects in its saved settings and log. A test adjusts the base settings, passes them to start,
 * and only then uses the other helpers, since they dereference the ui pointer that start fills.
 * Clicks and key presses return before their effects are certain, so the checks poll until a
 * deadline.
 */
#pragma once
// What the settings page tests share: the program started on a full
// config.json, the page opened on a tab, chords typed into the window, the
// saved record and the program's log polled.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "peers/peer_process.hpp"
#include "peers/program_ui.hpp"
#include "peers/test_env.hpp"

namespace orvel::test {

using json = nlohmann::json;
using namespace std::chrono_literals;

// WebDriver's key codes, UTF-8 encoded.
inline const std::string kCtrl = "\xEE\x80\x89";
inline const std::string kAlt = "\xEE\x80\x8A";
inline const std::string kShift = "\xEE\x80\x88";
inline const std::string kTab = "\xEE\x80\x84";
inline const std::string kEnter = "\xEE\x80\x87";
inline const std::string kEscape = "\xEE\x80\x8C";
inline const std::string kArrowRight = "\xEE\x80\x94";

// The label finds the tab to click and the id confirms the switch: for Voice Input the click goes
// by that label, then the wait looks for data-tab=dictation.
struct TabName {
    const char* id;
    const char* label;
};
inline const std::vector<TabName> kTabs = {
    {"general", "General"}, {"dictation", "Voice Input"},   {"connections", "AI & Models"},
    {"privacy", "Privacy"}, {"diagnostics", "Diagnostics"}, {"advanced", "Advanced"},
    {"about", "About"}};

class SettingsPageTest : public ::testing::Test {
protected:
    // The defaults with the onboarding done and a light window; no sounds,
    // no media pausing, no start at login.
    static config::AppConfig base_settings() {
        auto s = config::AppConfig::default_config();
        s.onboarding_complete = true;
        s.theme_preference = config::ThemePreference::Light;
        s.auto_start = false;
        s.notifications.sound_enabled = false;
        s.pause_media_during_dictation = false;
        s.duck_other_audio_during_dictation = false;
        return s;
    }

    // Overwrites binary, settings and ready_script in the caller's options; other fields pass
    // through. A failed ASSERT leaves only this helper, not the test, so a caller that must stop
    // should check HasFatalFailure. The same holds for open_tab and open_sections.
    void start(const config::AppConfig& settings, ProgramUiOptions options = {}) {
        options.binary = ORVEL_VOICE_BIN;
        options.settings = json::parse(settings.serialize(config::JsonForm::File));
        options.ready_script = "return document.querySelector('[data-face=frame]') !== null";
        auto started = ProgramUi::start(std::move(options));
        ASSERT_TRUE(started) << started.error().to_string();
        ui = std::move(*started);
        auto opened = ui->open_page("settings");
        ASSERT_TRUE(opened) << opened.error().to_string();
        // The page element can exist before its data-loaded turns true, so waiting for both keeps
        // a test from acting on a half-filled page.
        ASSERT_TRUE(ui->wait_for(
            "return document.querySelector('[data-page=settings][data-loaded=true]') !== null",
            30s));
    }

    void open_tab(const TabName& tab) {
        ASSERT_TRUE(ui->click(By::role("tab", tab.label))) << tab.label;
        auto shown = ui->wait_for(fmt::format(
            "return document.querySelector('[data-page=settings][data-tab={}]') !== null", tab.id));
        ASSERT_TRUE(shown) << tab.id << ": " << shown.error().to_string();
    }
    void open_tab(const std::string& id) {
        for (const auto& t : kTabs)
            if (id == t.id) return open_tab(t);
        FAIL() << "no tab " << id;
    }

    // Opens the tab's collapsed sections, as a user clicking their headers.
    void open_sections() {
        // The headers are collected once, before the first click changes aria-expanded. With none
        // collapsed the loop does nothing and the wait holds at once.
        auto closed = ui->find_all(By::css(".section-toggle[aria-expanded=false]"));
        ASSERT_TRUE(closed);
        for (const auto& header : *closed) ASSERT_TRUE(ui->driver().click(header));
        ASSERT_TRUE(ui->wait_for(
            "return document.querySelector('.section-toggle[aria-expanded=false]') === null"));
    }

    Result<void> chord(const std::vector<std::string>& keys) {
        return ui->driver().press_chord(keys);
    }

    // The predicate runs on every poll, about each 100 ms, so it should have no side effects and
    // must cope with a record that lacks the change. One that already holds proves nothing about a
    // later save.
    bool saved(const std::function<bool(const json&)>& holds, std::chrono::milliseconds t = 20s) {
        return wait_until([&] { return holds(ui->saved_settings()); }, t, 100ms);
    }

    std::string log_text() const { return read_file(ui->program_log()); }
    // Searches the whole log each time, so a line written before the step under test also matches.
    bool log_has(const std::string& text, std::chrono::milliseconds t = 60s) const {
        return wait_until([&] { return log_text().find(text) != std::string::npos; }, t, 100ms);
    }

    // A script failure marks the test failed but lets it go on with a null json.
    json run(const std::string& script, json args = json::array()) {
        auto r = ui->driver().execute(script, std::move(args));
        EXPECT_TRUE(r) << r.error().to_string();
        return r ? *r : json();
    }

    std::unique_ptr<ProgramUi> ui;
};

}  // namespace orvel::test
