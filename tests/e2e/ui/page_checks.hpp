#pragma once
// What the page tests of the modes and commands pages share: the program on a
// light config.json, theme switching through the settings, select choices,
// command counts, and the check that every control of a page has a name and
// is reached with Tab.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "peers/peer_process.hpp"
#include "peers/program_ui.hpp"
#include "peers/test_env.hpp"

namespace orvel::test {

using json = nlohmann::json;
using namespace std::chrono_literals;

inline const std::string kTabKey = "\xEE\x80\x84";

class PageTest : public ::testing::Test {
protected:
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

    void start(const config::AppConfig& settings, ProgramUiOptions options = {}) {
        options.binary = ORVEL_VOICE_BIN;
        options.settings = json::parse(settings.serialize(config::JsonForm::File));
        options.ready_script = "return document.querySelector('[data-face=frame]') !== null";
        auto started = ProgramUi::start(std::move(options));
        ASSERT_TRUE(started) << started.error().to_string();
        ui = std::move(*started);
    }

    void open(const std::string& page, const json& target = nullptr) {
        auto opened = ui->open_page(page, target);
        ASSERT_TRUE(opened) << opened.error().to_string();
        // A detail page waits for the one it was asked for, not the one it replaces.
        const std::string which =
            target.is_string() ? fmt::format("[data-mode-id=\"{}\"]", target.get<std::string>())
                               : std::string();
        auto loaded = ui->wait_for(
            fmt::format("return document.querySelector('[data-page=\"{}\"]{}[data-loaded=true]') "
                        "!== null",
                        page, which),
            30s);
        ASSERT_TRUE(loaded) << page << ": " << loaded.error().to_string();
    }

    json run(const std::string& script, json args = json::array()) {
        auto r = ui->driver().execute(script, std::move(args));
        EXPECT_TRUE(r) << r.error().to_string();
        return r ? *r : json();
    }

    // Saves the theme the way the status bar does (read-modify-write) and
    // waits until the window shows it.
    void theme(const std::string& preference, const std::string& shown) {
        auto current = ui->invoke("get_settings");
        ASSERT_TRUE(current && current->contains("ok")) << (current ? current->dump() : "");
        json record = (*current)["ok"];
        record["theme_preference"] = preference;
        auto saved = ui->invoke("save_settings", {{"newConfig", record}});
        ASSERT_TRUE(saved && saved->contains("ok")) << (saved ? saved->dump() : "");
        ASSERT_TRUE(ui->wait_for(
            fmt::format("return document.documentElement.dataset.theme === '{}'", shown)));
    }

    // Both themes of what the window shows now, as <name>-light/-dark.png.
    void screenshots(const std::string& name) {
        ASSERT_TRUE(ui->screenshot(name + "-light.png"));
        theme("Dark", "dark");
        ASSERT_TRUE(ui->screenshot(name + "-dark.png"));
        theme("Light", "light");
    }

    // Picks an option of a select (found by its label) and lets the page react.
    void choose(const std::string& label, const std::string& value) {
        auto select = ui->find(By::label(label));
        ASSERT_TRUE(select) << select.error().to_string();
        auto r = ui->driver().execute(
            "const s = arguments[0]; if (![...s.options].some((o) => o.value === arguments[1])) "
            "return false; s.value = arguments[1]; s.dispatchEvent(new Event('change', "
            "{bubbles: true})); return true;",
            json::array({json{{"element-6066-11e4-a52e-4f735466cecf", *select}}, value}));
        ASSERT_TRUE(r && r->is_boolean() && r->get<bool>()) << label << " has no " << value;
    }

    int calls_of(const std::string& command) {
        auto n =
            run("return (window.__ORVEL_CALLS__ || {})[arguments[0]] || 0", json::array({command}));
        return n.is_number() ? n.get<int>() : -1;
    }

    bool saved(const std::function<bool(const json&)>& holds, std::chrono::milliseconds t = 20s) {
        return wait_until([&] { return holds(ui->saved_settings()); }, t, 100ms);
    }

    // Every visible, enabled control inside `scope` has an accessible name and
    // takes the focus from the Tab key. The page may draw its controls anew
    // while they are checked (a settings announcement, the first look at the
    // microphones): a check that met a control no longer there is done again.
    void expect_named_and_tabbable(const std::string& scope) {
        std::vector<std::string> problems;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            problems.clear();
            if (!named_and_tabbable(scope, problems)) break;
        }
        for (const auto& p : problems) ADD_FAILURE() << p;
    }

    // Whether the check met a control that was gone (then it is worth doing again).
    bool named_and_tabbable(const std::string& scope, std::vector<std::string>& problems) {
        bool stale = false;
        auto exec = [&](const std::string& script, json args = json::array()) -> json {
            auto r = ui->driver().execute(script, std::move(args));
            if (r) return *r;
            const auto text = r.error().to_string();
            if (text.find("stale element reference") != std::string::npos) stale = true;
            problems.push_back(text);
            return json();
        };
        auto controls = exec(
            R"JS(
const scope = document.querySelector(arguments[0]);
if (!scope) return null;
const list = Array.from(scope.querySelectorAll(
  "button, input, select, textarea, a[href], [role=switch], [tabindex]:not([tabindex='-1'])"))
  .filter((el) => !el.disabled && el.getClientRects().length && getComputedStyle(el).visibility !== "hidden")
  // Out of the Tab order on purpose, behind a control of their own.
  .filter((el) => el.getAttribute("tabindex") !== "-1" && !el.closest("[aria-hidden=true]"));
list.forEach((el, i) => el.setAttribute("data-kb", String(i)));
return list;
)JS",
            json::array({scope}));
        if (!controls.is_array() || controls.empty()) {
            problems.push_back("no controls in " + scope);
            return stale;
        }
        for (const auto& c : controls) {
            auto element = WebDriver::element_of(c);
            if (!element) {
                problems.push_back("not an element: " + c.dump());
                return stale;
            }
            auto name = ui->accessible_name(*element);
            if (!name) {
                const auto text = name.error().to_string();
                if (text.find("stale element reference") != std::string::npos) stale = true;
                problems.push_back(text);
                return stale;
            }
            if (name->empty())
                problems.push_back(
                    "control without a name: " +
                    exec("return arguments[0].outerHTML.slice(0, 160)", json::array({c})).dump());
        }
        const auto counted = exec(
            "return document.querySelectorAll('button, input, select, textarea, a[href], "
            "[tabindex]').length");
        const int total = counted.is_number() ? counted.get<int>() : 0;
        exec("document.activeElement && document.activeElement.blur(); document.body.focus();");
        std::set<std::string> reached;
        for (int i = 0; i < total + 10 && reached.size() < controls.size(); ++i) {
            if (!ui->driver().press_keys({kTabKey})) {
                problems.push_back("Tab could not be pressed");
                return stale;
            }
            auto at = exec("return document.activeElement?.getAttribute('data-kb') ?? null");
            if (at.is_string()) reached.insert(at.get<std::string>());
        }
        for (std::size_t i = 0; i < controls.size(); ++i) {
            if (reached.count(std::to_string(i))) continue;
            const auto html =
                exec("return arguments[0].outerHTML.slice(0, 160)", json::array({controls[i]}));
            problems.push_back("not reached with Tab: " + html.dump());
        }
        return stale;
    }

    std::string log_text() const { return read_file(ui->program_log()); }

    std::unique_ptr<ProgramUi> ui;
};

}  // namespace orvel::test
