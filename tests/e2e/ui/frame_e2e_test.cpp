// The main window's frame in the real program: every page reachable from
// the navigation, the dictation switch saved and announced, fix codes routed,
// the status bar's chips, both themes without overflow, and a keyboard road
// with accessible names to every control.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "config/app_config.hpp"
#include "peers/peer_process.hpp"
#include "peers/program_ui.hpp"
#include "peers/sync_service.hpp"
#include "peers/test_env.hpp"

namespace orvel::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

const std::vector<std::string> kPageIds = {"home",           "dictation",   "dictation-mode-detail",
                                           "commands",       "pill",        "history",
                                           "history-detail", "notes",       "note-detail",
                                           "tasks",          "task-detail", "reminders",
                                           "dictionary",     "snippets",    "settings",
                                           "account"};

// Sends an event to every window from the page, as another window would.
constexpr const char* kEmit = R"JS(
const done = arguments[arguments.length - 1];
window.__ORVEL_SHELL__.emit(arguments[0], arguments[1]).then(() => done(true), (e) => done(String(e)));
)JS";

// Collects the payloads of an event in this window.
constexpr const char* kRecord = R"JS(
const done = arguments[arguments.length - 1];
const name = arguments[0];
window.__seen = window.__seen || {};
window.__seen[name] = [];
window.__ORVEL_SHELL__.listen(name, (e) => window.__seen[name].push(e.payload)).then(() => done(true));
)JS";

// Controls of the frame that overflow the window or overlap one another.
constexpr const char* kLayoutFaults = R"JS(
const faults = [];
const vw = document.documentElement.clientWidth, vh = document.documentElement.clientHeight;
if (document.documentElement.scrollWidth > vw) faults.push("page scrolls sideways");
const controls = Array.from(document.querySelectorAll(
  ".sidebar button, .sidebar h2, .status-bar button, .page h1"))
  .filter((el) => el.getClientRects().length);
const rects = controls.map((el) => el.getBoundingClientRect());
controls.forEach((el, i) => {
  const r = rects[i];
  const name = (el.getAttribute("aria-label") || el.textContent || el.className).trim().slice(0, 40);
  if (r.left < -0.5 || r.top < -0.5 || r.right > vw + 0.5 || r.bottom > vh + 0.5)
    faults.push(`${name} outside the window`);
  if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflow !== "hidden")
    faults.push(`${name} overflows`);
  controls.forEach((other, j) => {
    if (j <= i || el.contains(other) || other.contains(el)) return;
    const o = rects[j];
    const w = Math.min(r.right, o.right) - Math.max(r.left, o.left);
    const h = Math.min(r.bottom, o.bottom) - Math.max(r.top, o.top);
    if (w > 1 && h > 1) faults.push(`${name} overlaps ${(other.getAttribute("aria-label") || other.textContent).trim().slice(0, 40)}`);
  });
});
return faults;
)JS";

class FrameE2E : public ::testing::Test {
protected:
    void start(json settings = {{"onboarding_complete", true}, {"theme_preference", "Light"}},
               std::function<void(const std::filesystem::path&)> prepare = {}) {
        ProgramUiOptions options;
        options.binary = ORVEL_VOICE_BIN;
        options.settings = std::move(settings);
        options.prepare_data = std::move(prepare);
        options.ready_script = "return document.querySelector('[data-face=frame]') !== null";
        auto started = ProgramUi::start(options);
        ASSERT_TRUE(started) << started.error().to_string();
        ui = std::move(*started);
    }

    json run_async(const char* script, json args) {
        auto r = ui->driver().execute_async(script, std::move(args));
        EXPECT_TRUE(r) << r.error().to_string();
        return r ? *r : json();
    }

    std::string placeholder() {
        return ui->driver()
            .execute(
                "return document.querySelector('[data-placeholder]')?.dataset.placeholder ?? ''")
            .value_or(json(""))
            .get<std::string>();
    }

    // The layout's faults once it has settled: on a busy machine a read can
    // come between a change (a resize, a collapsed sidebar) and the layout
    // that follows it. A fault that stays is still reported, as last found.
    json settled_layout_faults() {
        json faults = json::array();
        wait_until(
            [&] {
                auto found = ui->driver().execute(kLayoutFaults);
                faults = found ? *found : json::array({found.error().to_string()});
                return faults.empty();
            },
            10s, 100ms);
        return faults;
    }

    std::unique_ptr<ProgramUi> ui;
};

// Choosing a language in Settings turns the whole frame to it (the greeting,
// the sidebar's dictation card and account chip, the status bar) and the
// overlay too; Arabic runs right to left in both windows.
TEST_F(FrameE2E, ChoosingALanguageTurnsTheFrameAndTheOverlay) {
    // A key for the default engine, so no "needs a fix" state takes the card.
    ASSERT_NO_FATAL_FAILURE(
        start({{"onboarding_complete", true},
               {"theme_preference", "Light"},
               {"overlay_idle_behavior", "Visible"},
               {"provider_keys", {{"groq", "gsk-frame-languages-000000000000"}}}}));
    auto opened = ui->open_page("settings");
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto choose = [&](const std::string& locale) {
        // By its place: its label is in the language chosen before.
        auto select = ui->find(By::css("[data-section=general_language] select"), 20s);
        ASSERT_TRUE(select) << select.error().to_string();
        ASSERT_TRUE(ui->driver().execute(
            "arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('change', "
            "{bubbles: true})); return true",
            json::array({json{{"element-6066-11e4-a52e-4f735466cecf", *select}}, locale})));
        ASSERT_TRUE(ui->wait_for(
            fmt::format("return document.documentElement.lang === '{}'", locale), 20s));
    };
    const std::string frame_texts =
        "const t = {card: document.querySelector('.dictation .state')?.textContent.trim(),"
        " title: document.querySelector('.dictation .title')?.textContent.trim(),"
        " account: document.querySelector('.account .email')?.textContent.trim(),"
        " mode: document.querySelector('[data-chip=mode]')?.getAttribute('aria-label'),"
        " greeting: document.querySelector('#home-title')?.textContent.trim(),"
        " dir: document.documentElement.dir}; return t.greeting ? t : null";
    struct Case {
        std::string locale, card, title, account, mode, dir, plain;
        std::vector<std::string> greetings;
    };
    const std::vector<Case> cases = {
        {"fr",
         "Prêt",
         "Dictée",
         "Se connecter",
         "Mode de dictée",
         "ltr",
         "Simple",
         {"Bonjour", "Bon après-midi", "Bonsoir"}},
        {"es",
         "Listo",
         "Dictado",
         "Iniciar sesión",
         "Modo de dictado",
         "ltr",
         "Simple",
         {"Buenos días", "Buenas tardes", "Buenas noches"}},
        {"ar",
         "جاهز",
         "الإملاء",
         "تسجيل الدخول",
         "وضع الإملاء",
         "rtl",
         "عادي",
         {"صباح الخير", "مساء الخير"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        auto back = ui->open_page("settings");
        ASSERT_TRUE(back) << back.error().to_string();
        choose(c.locale);
        auto home = ui->open_page("home");
        ASSERT_TRUE(home) << home.error().to_string();
        auto texts = ui->wait_for(frame_texts, 20s);
        ASSERT_TRUE(texts) << texts.error().to_string();
        EXPECT_EQ((*texts)["card"], c.card);
        EXPECT_EQ((*texts)["title"], c.title);
        EXPECT_EQ((*texts)["account"], c.account);
        EXPECT_EQ((*texts)["mode"], c.mode);
        EXPECT_EQ((*texts)["dir"], c.dir);
        const auto greeting = (*texts)["greeting"].get<std::string>();
        EXPECT_NE(std::find(c.greetings.begin(), c.greetings.end(), greeting), c.greetings.end())
            << greeting;
        // A shortcut reads Ctrl Alt Space, left to right, in every language.
        EXPECT_EQ(ui->driver()
                      .execute("const k = Array.from(document.querySelectorAll('.dictation "
                               ".hotkey kbd')); return k.length > 1 && "
                               "k[0].getBoundingClientRect().left < "
                               "k[k.length - 1].getBoundingClientRect().left")
                      .value_or(json(false)),
                  json(true));
        // The modes page names the mode "default" as the frame's mode menu does.
        auto modes = ui->open_page("dictation");
        ASSERT_TRUE(modes) << modes.error().to_string();
        auto plain = ui->wait_for(
            "return document.querySelector('.card.plain "
            ".card-title')?.firstChild?.textContent.trim() || "
            "null");
        ASSERT_TRUE(plain);
        EXPECT_EQ(*plain, c.plain);
        ASSERT_TRUE(ui->open_page("home"));
        for (const char* theme : {"Light", "Dark"}) {
            auto current = ui->invoke("get_settings");
            ASSERT_TRUE(current && current->contains("ok"));
            json record = (*current)["ok"];
            record["theme_preference"] = theme;
            ASSERT_TRUE(ui->invoke("save_settings", {{"newConfig", record}}));
            const std::string t = theme == std::string("Light") ? "light" : "dark";
            ASSERT_TRUE(ui->wait_for(
                fmt::format("return document.documentElement.dataset.theme === '{}'", t)));
            const json faults = settled_layout_faults();
            EXPECT_TRUE(faults.empty()) << faults.dump();
            ASSERT_TRUE(ui->screenshot(fmt::format("ui-frame-{}-{}.png", c.locale, t)));
        }
    }

    // The overlay follows the last choice, Arabic, right to left.
    auto overlay = ui->use_window("Orvel Overlay");
    ASSERT_TRUE(overlay) << overlay.error().to_string();
    ASSERT_TRUE(ui->wait_for("return document.documentElement.dir === 'rtl'", 30s));
    ASSERT_TRUE(ui->driver().execute(
        "return window.__ORVEL_SHELL__.emit('overlay-state-broadcast', {kind: 'Listening', "
        "sensitive_app: false}).then(() => true)"));
    auto pill = ui->wait_for(
        "const t = document.querySelector('.ov-pill')?.innerText ?? '';"
        "return t.includes('جارٍ الاستماع') ? t : null",
        20s);
    EXPECT_TRUE(pill) << "the overlay did not turn to Arabic";
}

TEST_F(FrameE2E, EveryPageIdIsReachableAndShowsItsPageOrPlaceholder) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(ui->find(By::css("[data-page=home]")));
    // Built pages show themselves (the task ids show the notes board); the others their
    // placeholder.
    const std::map<std::string, std::string> built = {
        {"home", "home"},
        {"pill", "pill"},
        {"settings", "settings"},
        {"history", "history"},
        {"history-detail", "history-detail"},
        {"notes", "notes"},
        {"note-detail", "note-detail"},
        {"tasks", "notes"},
        {"task-detail", "notes"},
        {"reminders", "notes"},
        {"dictionary", "dictionary"},
        {"snippets", "snippets"},
        {"dictation", "dictation"},
        {"dictation-mode-detail", "dictation-mode-detail"},
        {"commands", "commands"},
        {"account", "account"}};
    for (const auto& id : kPageIds) {
        auto r = ui->open_page(id);
        ASSERT_TRUE(r) << id << ": " << r.error().to_string();
        if (auto b = built.find(id); b != built.end())
            EXPECT_TRUE(ui->find(By::css(fmt::format("[data-page=\"{}\"]", b->second)))) << id;
        else
            EXPECT_EQ(placeholder(), id);
        auto heading = ui->find(By::role("heading"));
        ASSERT_TRUE(heading) << id;
    }
    // The sidebar's own entries, clicked as a user does; the active one is marked.
    for (const char* name : {"Overview", "Dictation", "Commands", "Pill Applet", "History", "Notes",
                             "Dictionary", "Snippets", "Settings"}) {
        ASSERT_TRUE(ui->click(By::role("button", name))) << name;
        auto current = ui->driver().execute(
            "return document.querySelector('.sidebar [aria-current=page]')?.textContent.trim()");
        EXPECT_EQ(current.value_or(json("")), name);
    }
}

TEST_F(FrameE2E, DictationSwitchSavesAndEveryWindowHearsIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(run_async(kRecord, {"settings_updated"}), true);
    ASSERT_TRUE(ui->click(By::role("switch", "Turn dictation off")));
    ASSERT_TRUE(wait_until(
        [&] { return ui->saved_settings().value("dictation_enabled", true) == false; }, 20s, 100ms))
        << ui->saved_settings().dump();
    // The native side announced the new record to the windows.
    auto seen = ui->wait_for(
        "const s = window.__seen.settings_updated; return s.length && s[s.length - "
        "1].dictation_enabled === false");
    EXPECT_TRUE(seen) << seen.error().to_string();
    auto card = ui->read(By::css(".dictation .state"));
    EXPECT_EQ(card.value_or(""), "Dictation off");
    EXPECT_TRUE(ui->find(By::role("switch", "Turn dictation on")));
    // And back on.
    ASSERT_TRUE(ui->click(By::role("switch", "Turn dictation on")));
    EXPECT_TRUE(
        wait_until([&] { return ui->saved_settings().value("dictation_enabled", false) == true; },
                   20s, 100ms));
}

TEST_F(FrameE2E, FixCodesAndTrayRequestsOpenTheirPages) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(
        run_async(kEmit, {"open-health-fix", {{"code", "cloud_key_missing"}, {"mode_id", ""}}}),
        true);
    ASSERT_TRUE(
        ui->wait_for("return document.querySelector('[data-current-page=settings]') !== null"));
    ui->open_page("home");
    ASSERT_EQ(
        run_async(kEmit, {"open-health-fix", {{"code", "no_provider"}, {"mode_id", "default"}}}),
        true);
    ASSERT_TRUE(ui->wait_for(
        "return document.querySelector('[data-current-page=dictation-mode-detail]') !== null"));
    // A code without a page and a page another window may not open change nothing.
    ASSERT_EQ(run_async(kEmit, {"open-health-fix", {{"code", "dictation_off"}}}), true);
    ASSERT_EQ(run_async(kEmit, {"tray-navigate", "notes"}), true);
    ASSERT_EQ(run_async(kEmit, {"tray-navigate", "history"}), true);
    ASSERT_TRUE(
        ui->wait_for("return document.querySelector('[data-current-page=history]') !== null"));
}

TEST_F(FrameE2E, ChoosingAModeWhoseLocalModelIsMissingOpensItsFixInsteadOfSwitching) {
    // Local Whisper with no model installed: every mode needs the model.
    auto settings = config::AppConfig::default_config();
    settings.onboarding_complete = true;
    settings.theme_preference = config::ThemePreference::Light;
    settings.stt_config.provider = "local";
    settings.stt_config.mode = config::STTMode::Local;
    settings.stt_config.local_model = "whisper_base";
    settings.voice_model = config::ModeModelRef{"local", "whisper_base"};
    config::DictationMode memo;
    memo.id = "memo";
    memo.name = "Memo";
    settings.modes.push_back(memo);
    ASSERT_NO_FATAL_FAILURE(start(json::parse(settings.serialize(config::JsonForm::File))));

    // The health the frame shows comes from the program's own check.
    auto health = ui->invoke("get_modes_stack_health");
    ASSERT_TRUE(health) << health.error().to_string();
    bool memo_needs_model = false;
    for (const auto& h : (*health)["ok"])
        if (h["mode_id"] == "memo") memo_needs_model = h["voice_code"] == "local_model_missing";
    ASSERT_TRUE(memo_needs_model) << health->dump();

    ASSERT_TRUE(ui->click(By::role("button", "Dictation mode")));
    ASSERT_TRUE(ui->click(By::role("menuitemradio", "Memo")));
    ASSERT_TRUE(
        ui->wait_for("return document.querySelector('[data-current-page=settings]') !== null"));
    ASSERT_TRUE(ui->find(By::role("heading", "Settings")));
    ASSERT_TRUE(ui->screenshot("ui-frame-fix-local-model-light.png"));
    EXPECT_EQ(ui->saved_settings().value("active_mode_id", ""), "default");
    // Asked directly, the program refuses the switch with the same code.
    auto refused = ui->invoke("set_active_mode", {{"modeId", "memo"}});
    ASSERT_TRUE(refused) << refused.error().to_string();
    EXPECT_TRUE(refused->value("err", "").starts_with("voice_not_ready:local_model_missing:"))
        << refused->dump();
}

TEST_F(FrameE2E, StatusBarShowsStorageStateAndLastLatency) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The database opens: no storage chip.
    EXPECT_TRUE(
        ui->find_all(By::css("[data-chip=storage]")).value_or(std::vector<std::string>{1}).empty());
    // A dictation saved elsewhere reports its latency.
    ASSERT_EQ(run_async(kEmit, {"transcription-saved", {{"latency_ms", 321}}}), true);
    auto latency =
        ui->wait_for("return document.querySelector('[data-chip=latency]')?.textContent.trim()");
    ASSERT_TRUE(latency) << latency.error().to_string();
    EXPECT_EQ(*latency, "321 ms");
    auto title = ui->attribute(By::css("[data-chip=engine]"), "title");
    // Without an API key the cloud engine reads as unavailable.
    EXPECT_EQ(title.value_or(""),
              "Groq unavailable · Last response 321 ms. Open Models to change the speech engine.");
    auto version = ui->read(By::css("[data-chip=version]"));
    EXPECT_EQ(version.value_or(""), "v1.0.0-beta.5");
}

// Once the settings are read, the page posts "app_loaded" to the account
// service itself (a pre-release build always sends usage events), with the
// program's version and platform.
TEST_F(FrameE2E, ThePagePostsAppLoadedToTheAccountService) {
    SyncService cloud;
    auto settings = config::AppConfig::default_config();
    settings.onboarding_complete = true;
    settings.recipe_library_url = "  " + cloud.base_url() + "  ";
    settings.privacy.telemetry_enabled = false;
    ASSERT_NO_FATAL_FAILURE(start(json::parse(settings.serialize(config::JsonForm::File))));
    auto app_loaded = [&] {
        std::vector<json> out;
        for (const auto& e : cloud.events())
            if (e.value("event_name", "") == "app_loaded") out.push_back(e);
        return out;
    };
    ASSERT_TRUE(wait_until([&] { return !app_loaded().empty(); }, 30s));
    EXPECT_EQ(app_loaded()[0], json({{"event_name", "app_loaded"},
                                     {"event_data", nullptr},
                                     {"app_version", "1.0.0-beta.5"},
                                     {"os", "linux"}}));
    for (const auto& r : cloud.http().requests()) {
        if (r.method != "POST" || r.path != "/api/analytics/ingest") continue;
        if (r.json().value("event_name", "") != "app_loaded") continue;
        EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
        EXPECT_FALSE(r.header("Authorization"));
    }
    // Posted once per start of the window.
    EXPECT_EQ(app_loaded().size(), 1u);
}

// A failed dictation's sentence is shown whole in the sidebar's card, over
// as many lines as it takes, in both themes.
TEST_F(FrameE2E, TheDictationCardShowsAFailureSentenceWhole) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string sentence =
        "The speech service refused the API key. Check the key in Settings → AI & Models.";
    ASSERT_EQ(
        run_async(kEmit, {"overlay-state-broadcast",
                          {{"kind", "Error"}, {"message", sentence}, {"can_retranscribe", false}}}),
        true);
    auto whole = ui->wait_for(R"JS(
const s = document.querySelector('.dictation .state');
if (!s || !s.textContent.includes('AI & Models')) return null;
return s.scrollWidth <= s.clientWidth + 1 && s.scrollHeight <= s.clientHeight + 1 ? s.textContent.trim() : null;
)JS");
    ASSERT_TRUE(whole) << ui->read(By::css(".dictation .state")).value_or("");
    EXPECT_EQ(*whole, sentence);
    ASSERT_TRUE(ui->screenshot("ui-frame-dictation-card-error-light.png"));
}

TEST_F(FrameE2E, StorageChipShowsAnUnopenableDatabaseAndRetries) {
    // Something that is not a database where data.db lives.
    ASSERT_NO_FATAL_FAILURE(
        start({{"onboarding_complete", true}}, [](const std::filesystem::path& data) {
            std::filesystem::create_directories(data / "data.db" / "not-a-database");
        }));
    auto chip = ui->find(By::css("[data-chip=storage]"), 20s);
    ASSERT_TRUE(chip) << chip.error().to_string();
    EXPECT_EQ(ui->read(By::css("[data-chip=storage]")).value_or(""),
              "Storage unavailable. Click to retry.");
    EXPECT_EQ(ui->driver().element_attribute(*chip, "title").value_or(""),
              "Storage disconnected, click to retry");
    // Once the folder is gone a retry opens a fresh database and the chip goes.
    std::filesystem::remove_all(ui->data_dir() / "data.db");
    ASSERT_TRUE(ui->driver().click(*chip));
    EXPECT_TRUE(ui->wait_for("return document.querySelector('[data-chip=storage]') === null"));
}

TEST_F(FrameE2E, BothThemesFitTheWindowWithoutOverlaps) {
    auto check = [&](const std::string& theme, const std::string& size) {
        ASSERT_TRUE(ui->wait_for(
            fmt::format("return document.documentElement.dataset.theme === '{}'", theme)));
        const json faults = settled_layout_faults();
        EXPECT_TRUE(faults.empty()) << size << " " << theme << ": " << faults.dump();
        ASSERT_TRUE(ui->screenshot(fmt::format("ui-frame-{}-{}.png", theme, size)));
    };
    auto saved_theme = [&](const std::string& want) {
        return wait_until(
            [&] { return ui->saved_settings().value("theme_preference", "") == want; }, 20s, 100ms);
    };
    // The theme starts at Auto: the display's light.
    ASSERT_NO_FATAL_FAILURE(start({{"onboarding_complete", true}, {"theme_preference", "Auto"}}));
    auto inner = ui->driver().execute("return [innerWidth, innerHeight]");
    ASSERT_TRUE(inner);
    EXPECT_EQ(*inner, json({1075, 725}));  // the window starts at its minimum
    check("light", "1075x725");
    // The theme button cycles Auto, Light, Dark, Auto.
    ASSERT_TRUE(ui->click(By::css("[data-chip=theme]")));
    EXPECT_TRUE(saved_theme("Light"));
    ASSERT_TRUE(ui->click(By::css("[data-chip=theme]")));
    EXPECT_TRUE(saved_theme("Dark"));
    check("dark", "1075x725");
    ASSERT_TRUE(ui->click(By::role("button", "Collapse sidebar")));
    ASSERT_TRUE(ui->find(By::role("button", "Expand sidebar")));
    EXPECT_TRUE(wait_until([&] { return ui->saved_settings().value("sidebar_collapsed", false); },
                           20s, 100ms));
    check("dark", "collapsed");
    ASSERT_TRUE(ui->click(By::role("button", "Expand sidebar")));
    ASSERT_TRUE(ui->find(By::role("button", "Collapse sidebar")));
    ASSERT_TRUE(ui->driver().set_window_size(1440, 900));
    check("dark", "1440x900");
    ASSERT_TRUE(ui->click(By::css("[data-chip=theme]")));
    EXPECT_TRUE(saved_theme("Auto"));
    check("light", "1440x900");
    // The window never shrinks below its start size.
    (void)ui->driver().set_window_size(600, 400);
    auto size = ui->driver().execute("return [innerWidth, innerHeight]");
    ASSERT_TRUE(size);
    EXPECT_GE((*size)[0].get<int>(), 1075);
    EXPECT_GE((*size)[1].get<int>(), 725);
    check("light", "minimum");
}

TEST_F(FrameE2E, EveryControlIsReachableWithTabAndNamed) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto all = ui->driver().execute(
        "return Array.from(document.querySelectorAll('.sidebar button, .status-bar button'))"
        ".filter((b) => !b.disabled && b.getClientRects().length).length");
    ASSERT_TRUE(all);
    const int controls = all->get<int>();
    ASSERT_GT(controls, 15);
    std::set<std::string> reached;
    std::vector<std::string> unnamed;
    ASSERT_TRUE(ui->driver().execute("document.activeElement?.blur(); return true"));
    for (int i = 0; i < controls + 10; ++i) {
        ASSERT_TRUE(ui->driver().press_keys({"\xEE\x80\x84"}));  // Tab
        auto el = ui->driver().active_element();
        if (!el) continue;
        auto label = ui->accessible_name(*el).value_or("");
        auto tag = ui->driver().execute(
            "return (document.activeElement.closest('.sidebar, .status-bar') ? 'frame:' : "
            "'other:') + "
            "(document.activeElement.dataset.chip || document.activeElement.dataset.navPage || "
            "document.activeElement.getAttribute('aria-label') || "
            "document.activeElement.textContent.trim())");
        const std::string key = tag ? tag->get<std::string>() : "";
        if (!key.starts_with("frame:")) continue;
        reached.insert(key);
        if (label.empty()) unnamed.push_back(key);
        // A name is said once: not "Sign in to sync: Sign in to sync".
        if (const auto colon = label.find(": "); colon != std::string::npos) {
            EXPECT_NE(label.substr(0, colon), label.substr(colon + 2)) << key;
        }
    }
    EXPECT_EQ(static_cast<int>(reached.size()), controls)
        << "reached: " << json(std::vector<std::string>(reached.begin(), reached.end())).dump();
    EXPECT_TRUE(unnamed.empty()) << json(unnamed).dump();
    // The mode menu opens and closes from the keyboard.
    auto mode = ui->find(By::role("button", "Dictation mode"));
    ASSERT_TRUE(mode);
    ASSERT_TRUE(ui->driver().send_keys(*mode, "\xEE\x80\x87"));  // Enter
    ASSERT_TRUE(ui->find(By::role("menuitemradio", "Plain")));
    ASSERT_TRUE(ui->driver().press_keys({"\xEE\x80\x8C"}));  // Escape
    EXPECT_TRUE(ui->wait_for("return document.querySelector('[role=menu]') === null"));
}

TEST_F(FrameE2E, OnboardingGateOpensUntilTheUserGoesOn) {
    ProgramUiOptions options;
    options.binary = ORVEL_VOICE_BIN;
    options.settings = {{"onboarding_complete", false}};
    options.ready_script = "return document.querySelector('[data-face=onboarding]') !== null";
    auto started = ProgramUi::start(options);
    ASSERT_TRUE(started) << started.error().to_string();
    ui = std::move(*started);
    // Skipping, like going on, needs the agreements ticked.
    ASSERT_TRUE(ui->click(By::css(".agree input[type=checkbox]")));
    ASSERT_TRUE(ui->click(By::role("button", "Skip setup")));
    ASSERT_TRUE(ui->wait_for("return document.querySelector('[data-face=frame]') !== null"));
    // The frame shows as the save starts; the file follows.
    EXPECT_TRUE(wait_until([&] { return ui->saved_settings().value("onboarding_complete", false); },
                           20s, 100ms));
    // A reset shows the gate again.
    // (The skip's own settings echo may still be on its way and close the
    // gate again, so the reset is sent until the gate stays open.)
    EXPECT_TRUE(wait_until(
        [&] {
            EXPECT_EQ(run_async(kEmit, {"app_reset", nullptr}), true);
            return bool(ui->wait_for(
                "return document.querySelector('[data-face=onboarding]') !== null", 3s));
        },
        60s, 100ms));
}

// The tick saves the agreement while Skip is already allowed: a skip clicked
// at once must not be undone by the tick's save landing after it.
TEST_F(FrameE2E, ASkipRightAfterTheTickKeepsBothTheAgreementAndTheSkip) {
    ProgramUiOptions options;
    options.binary = ORVEL_VOICE_BIN;
    options.settings = {{"onboarding_complete", false}};
    // Ready at either face: the restart below must find the frame.
    options.ready_script =
        "return document.querySelector('[data-face=onboarding], [data-face=frame]') !== null";
    auto started = ProgramUi::start(options);
    ASSERT_TRUE(started) << started.error().to_string();
    ui = std::move(*started);
    ASSERT_TRUE(ui->wait_for("return document.querySelector('[data-face=onboarding]') !== null"));
    // Both clicks in one script, the skip once the page has taken the tick:
    // it goes out while the tick's read of the settings is on its way back.
    auto clicked = ui->driver().execute_async(
        "const done = arguments[arguments.length - 1];"
        "document.querySelector('.agree input[type=checkbox]').click();"
        "Promise.resolve().then(() => Promise.resolve()).then(() => {"
        "  const skip = [...document.querySelectorAll('button')]"
        "    .find((b) => b.textContent.trim() === 'Skip setup');"
        "  const enabled = skip && !skip.disabled;"
        "  if (enabled) skip.click();"
        "  done(enabled);"
        "});");
    ASSERT_TRUE(clicked) << clicked.error().to_string();
    ASSERT_EQ(*clicked, true);
    ASSERT_TRUE(ui->wait_for("return document.querySelector('[data-face=frame]') !== null"));
    ASSERT_TRUE(
        wait_until([&] { return ui->saved_settings().value("agreements_accepted", false) == true; },
                   20s, 100ms))
        << ui->saved_settings().dump();
    // Every save has landed once the frame asks for nothing more.
    ASSERT_TRUE(ui->invoke("get_settings"));
    EXPECT_TRUE(ui->saved_settings().value("onboarding_complete", false));
    ASSERT_TRUE(ui->restart());
    EXPECT_TRUE(ui->wait_for("return document.querySelector('[data-face=frame]') !== null"));
}

}  // namespace
}  // namespace orvel::test
