// The set-up wizard in the real program: a fresh data folder opens it; its
// five steps run in order; the Engine step downloads the local engine and
// model from a loopback server; Try it takes a real dictation from the test
// microphone; "Enter Orvel" and "Skip setup" both end in the frame.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "peers/account_service.hpp"
#include "peers/engine_fixture.hpp"
#include "peers/http_server.hpp"
#include "peers/outside_services.hpp"
#include "peers/private_network.hpp"
#include "peers/program_ui.hpp"
#include "peers/speech_fixture.hpp"
#include "peers/test_env.hpp"

namespace orvel::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// A whole settings record (a file missing keys is read as damaged and
// replaced): the defaults with these keys over them.
json full_settings_record(const json& over) {
    auto s = json::parse(config::AppConfig::default_config().serialize(config::JsonForm::File));
    s.update(over);
    return s;
}

constexpr const char* kOnboardingSherpaAsset =
    "/releases/sherpa/v1.12.28/sherpa-onnx-v1.12.28-linux-x64-shared-no-tts.tar.bz2";
constexpr const char* kOnboardingSenseVoiceAsset =
    "/models/sherpa/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17.tar.bz2";

const std::string kOnboardingTab = "\xEE\x80\x84";

const std::vector<std::pair<std::string, std::string>> kSteps = {{"welcome", "Welcome"},
                                                                 {"access", "Access"},
                                                                 {"shortcuts", "Shortcuts"},
                                                                 {"engine", "Engine"},
                                                                 {"try", "Try it"}};

class OnboardingE2E : public ::testing::Test {
protected:
    void start(json settings, bool audio = false,
               std::vector<std::pair<std::string, std::string>> env = {},
               std::string screen = "1920x1080x24") {
        ProgramUiOptions options;
        options.binary = ORVEL_VOICE_BIN;
        options.screen = std::move(screen);
        // null: no config.json at all, as on a first start.
        options.settings = settings.is_null() ? json() : full_settings_record(settings);
        options.audio = audio;
        options.env = std::move(env);
        options.ready_script = "return document.querySelector('[data-face=onboarding]') !== null";
        auto started = ProgramUi::start(std::move(options));
        ASSERT_TRUE(started) << started.error().to_string();
        ui = std::move(*started);
    }

    std::string step() {
        return ui->driver()
            .execute("return document.querySelector('[data-step]')?.dataset.step ?? ''")
            .value_or(json(""))
            .get<std::string>();
    }
    bool at_step(const std::string& id, std::chrono::milliseconds t = 30s) {
        return bool(ui->wait_for(
            fmt::format("return document.querySelector('[data-step=\"{}\"]') !== null", id), t));
    }
    bool continue_enabled() {
        return ui->driver()
            .execute(
                "const b = Array.from(document.querySelectorAll('.nav button'))"
                ".find((x) => x.textContent.trim() === 'Continue'); return !!b && !b.disabled")
            .value_or(json(false))
            .get<bool>();
    }
    bool wait_continue_enabled(std::chrono::milliseconds timeout = 30s) {
        return bool(ui->wait_for(
            "const b = Array.from(document.querySelectorAll('.nav button'))"
            ".find((x) => x.textContent.trim() === 'Continue'); return !!b && !b.disabled",
            timeout));
    }
    void tick_agreements() {
        ASSERT_TRUE(ui->click(By::css(".agree input[type=checkbox]")));
        ASSERT_TRUE(wait_continue_enabled());
    }
    void go_on(const std::string& to) {
        // A click on the button while the step still loads (disabled) is lost.
        ASSERT_TRUE(wait_continue_enabled(60s)) << "at " << step() << "\n" << log_text();
        ASSERT_TRUE(ui->click(By::role("button", "Continue")));
        ASSERT_TRUE(at_step(to, 60s)) << "still at " << step() << "\n" << log_text();
    }
    std::string header() { return ui->read(By::css("#onboarding-step")).value_or(""); }
    std::string log_text() const { return read_file(ui->program_log()); }
    bool saved(const std::function<bool(const json&)>& holds, std::chrono::milliseconds t = 30s) {
        return wait_until([&] { return holds(ui->saved_settings()); }, t, 100ms);
    }

    // Saves the theme read-modify-write and waits until the window shows it.
    void theme(const std::string& preference, const std::string& shown) {
        auto current = ui->invoke("get_settings");
        ASSERT_TRUE(current && current->contains("ok")) << (current ? current->dump() : "");
        json record = (*current)["ok"];
        record["theme_preference"] = preference;
        auto done = ui->invoke("save_settings", {{"newConfig", record}});
        ASSERT_TRUE(done && done->contains("ok")) << (done ? done->dump() : "");
        ASSERT_TRUE(ui->wait_for(
            fmt::format("return document.documentElement.dataset.theme === '{}'", shown)));
    }

    // Where the parts of the wizard sit in its window, as the user sees them.
    json layout() {
        return ui->driver()
            .execute(R"JS(
const box = (el) => { const r = el.getBoundingClientRect(); return [Math.round(r.top), Math.round(r.bottom)]; };
const h1 = document.querySelector('[data-step] h1');
const label = document.getElementById('onboarding-step');
const footer = Array.from(document.querySelectorAll('[data-step] button'))
  .filter((b) => ['Back', 'Continue', 'Enter Orvel', 'Skip setup', 'One moment…'].includes(b.textContent.trim()))
  .map((b) => [b.textContent.trim(), ...box(b)]);
const all = Array.from(document.querySelectorAll('*'));
const scrolls = (e) => /auto|scroll/.test(getComputedStyle(e).overflowY) && e.scrollHeight > e.clientHeight + 1;
return {
  height: innerHeight,
  label: label ? box(label) : null,
  heading: h1 ? box(h1) : null,
  footer,
  scrollers: all.filter(scrolls).map((e) => e.className),
  // Content pushed out of sight in a box that shows no scroll bar.
  hiddenScrolled: all.filter((e) => e.scrollTop > 0 && !scrolls(e)).map((e) => e.className),
  headingFocused: !!h1 && document.activeElement === h1,
  focused: document.activeElement ? document.activeElement.tagName : null,
};
)JS")
            .value_or(json());
    }

    // The step header, its heading and the footer's buttons lie inside the
    // window, and nothing but one box scrolls.
    void expect_fits(const json& at, const std::string& where) {
        ASSERT_TRUE(at.is_object()) << where;
        const int h = at["height"].get<int>();
        auto inside = [&](const json& b) {
            return b.is_array() && b[0].get<int>() >= 0 && b[1].get<int>() <= h;
        };
        EXPECT_TRUE(inside(at["label"])) << where << ": " << at.dump();
        EXPECT_TRUE(inside(at["heading"])) << where << ": " << at.dump();
        EXPECT_GE(at["footer"].size(), 2u) << where << ": " << at.dump();
        for (const auto& b : at["footer"])
            EXPECT_TRUE(b[1].get<int>() >= 0 && b[2].get<int>() <= h)
                << where << ": " << b[0] << " is out of view: " << at.dump();
        EXPECT_LE(at["scrollers"].size(), 1u) << where << ": " << at.dump();
        EXPECT_TRUE(at["hiddenScrolled"].empty()) << where << ": " << at.dump();
    }

    std::unique_ptr<ProgramUi> ui;
};

// Every step fits the window on a small laptop screen and on a full HD one:
// the step header and the footer stay in view, one box scrolls, each step
// opens at its top with the keyboard on its heading, and Tab goes on from
// there into the step.
TEST_F(OnboardingE2E, EveryStepFitsItsWindowAndOpensAtItsHeading) {
    for (const char* screen : {"1366x768x24", "1920x1080x24"}) {
        SCOPED_TRACE(screen);
        const std::string size = std::string(screen).substr(0, std::string(screen).rfind('x'));
        ASSERT_NO_FATAL_FAILURE(start(
            {{"onboarding_complete", false}, {"theme_preference", "Light"}}, true, {}, screen));
        ASSERT_TRUE(at_step("welcome"));
        auto welcome = layout();
        expect_fits(welcome, "welcome");
        // Welcome fits whole: no scroll bar at all on the large screen.
        if (size == "1920x1080") {
            EXPECT_TRUE(welcome["scrollers"].empty()) << welcome.dump();
        }
        tick_agreements();
        for (std::size_t i = 0; i < kSteps.size(); ++i) {
            const auto& id = kSteps[i].first;
            if (i > 0) {
                go_on(id);
                auto focused = ui->wait_for(
                    "const h = document.querySelector('[data-step] h1');"
                    "return !!h && document.activeElement === h");
                EXPECT_TRUE(focused) << id << ": " << layout().dump();
                expect_fits(layout(), id);
                // The keyboard goes on into the step, not back to the page.
                auto pressed = ui->driver().press_keys({kOnboardingTab});
                ASSERT_TRUE(pressed) << pressed.error().to_string();
                auto next = ui->driver().execute(
                    "const a = document.activeElement;"
                    "return !!a && a !== document.body && !!a.closest('[data-step]')");
                EXPECT_TRUE(next && *next == json(true)) << id << ": " << layout().dump();
            }
            const std::string name = fmt::format("ui-onboarding-fit-{}-{}", id, size);
            ASSERT_TRUE(ui->screenshot(name + "-light.png"));
            theme("Dark", "dark");
            ASSERT_TRUE(ui->screenshot(name + "-dark.png"));
            theme("Light", "light");
        }
        ui.reset();
    }
}

TEST_F(OnboardingE2E, EachStepInBothThemesAndSkipWritesNothingOfTheSteps) {
    for (const char* theme : {"Light", "Dark"}) {
        SCOPED_TRACE(theme);
        ASSERT_NO_FATAL_FAILURE(
            start({{"onboarding_complete", false}, {"theme_preference", theme}}, true));
        const std::string t = theme == std::string("Light") ? "light" : "dark";
        ASSERT_TRUE(at_step("welcome"));
        EXPECT_EQ(header(), "Step 1 of 5: Welcome");
        ASSERT_TRUE(ui->find(By::role("heading", "Welcome to Orvel")));
        // Continue waits for the agreements.
        EXPECT_FALSE(continue_enabled());
        EXPECT_TRUE(ui->find(By::text("Tick the agreements to continue.")));
        ASSERT_TRUE(ui->screenshot("ui-onboarding-welcome-" + t + ".png"));
        tick_agreements();
        for (std::size_t i = 1; i < kSteps.size(); ++i) {
            go_on(kSteps[i].first);
            EXPECT_EQ(header(), fmt::format("Step {} of 5: {}", i + 1, kSteps[i].second));
            ASSERT_TRUE(ui->screenshot(fmt::format("ui-onboarding-{}-{}.png", kSteps[i].first, t)));
            // Back returns one step and Continue comes back.
            if (i == 2) {
                ASSERT_TRUE(ui->click(By::role("button", "Back")));
                ASSERT_TRUE(at_step("access"));
                go_on("shortcuts");
            }
        }
        // Leaving Welcome took the OS snapshot; leaving Shortcuts saved them.
        EXPECT_TRUE(saved([](const json& s) {
            return s.value("hotkey", "") == "Ctrl+Alt+Space" &&
                   s.value("languages", json::array()) == json::array({"en"});
        })) << ui->saved_settings().dump();
        ASSERT_TRUE(ui->find(By::text("Pick a speech engine first, then you can try dictating.")));
        ASSERT_TRUE(ui->click(By::role("button", "Skip setup")));
        ASSERT_TRUE(
            ui->wait_for("return document.querySelector('[data-face=frame]') !== null", 30s));
        EXPECT_TRUE(saved([](const json& s) { return s.value("onboarding_complete", false); }));
        ui.reset();
    }

    // Skipping from the first step: done, without the Welcome step's writes.
    ASSERT_NO_FATAL_FAILURE(start({{"onboarding_complete", false}, {"theme_preference", "Light"}}));
    tick_agreements();
    ASSERT_TRUE(ui->click(By::role("button", "Skip setup")));
    ASSERT_TRUE(ui->wait_for("return document.querySelector('[data-face=frame]') !== null", 30s));
    ASSERT_TRUE(saved([](const json& s) { return s.value("onboarding_complete", false); }));
    const auto s = ui->saved_settings();
    EXPECT_TRUE(!s.contains("onboarding_os_name") || s["onboarding_os_name"].is_null()) << s.dump();
}

// The accent as the page resolves it, to compare computed colours with.
constexpr const char* kOnboardingAccent =
    "const p = document.createElement('span'); p.style.color = 'var(--accent)';"
    "document.body.append(p); const c = getComputedStyle(p).color; p.remove(); return c;";

// A first hour in the wizard: Skip waits for the agreements as Continue does;
// the level meter, the language list and the key field look and behave like
// the theme around them.
TEST_F(OnboardingE2E, SkipWaitsForTheAgreementsAndEachStepsControlsFitTheTheme) {
    for (const char* theme : {"Light", "Dark"}) {
        SCOPED_TRACE(theme);
        const std::string t = theme == std::string("Light") ? "light" : "dark";
        ASSERT_NO_FATAL_FAILURE(
            start({{"onboarding_complete", false}, {"theme_preference", theme}}, true));
        ASSERT_TRUE(at_step("welcome"));
        const std::string skip_state =
            "const b = Array.from(document.querySelectorAll('.skip button'))"
            ".find((x) => x.textContent.trim() === 'Skip setup'); return b ? b.disabled : null";
        EXPECT_EQ(ui->driver().execute(skip_state).value_or(json()), json(true));
        EXPECT_TRUE(ui->find(By::text("Tick the agreements to skip setup.")));
        (void)ui->click(By::css(".skip button"));
        EXPECT_FALSE(
            ui->wait_for("return document.querySelector('[data-face=frame]') !== null", 1500ms));
        EXPECT_FALSE(ui->saved_settings().value("onboarding_complete", false));
        // Native check boxes wear the accent, not the toolkit's blue.
        const json accent = ui->driver().execute(kOnboardingAccent).value_or(json(""));
        EXPECT_EQ(ui->driver()
                      .execute("return getComputedStyle(document.querySelector('.agree "
                               "input')).accentColor")
                      .value_or(json()),
                  accent);
        tick_agreements();
        EXPECT_EQ(ui->driver().execute(skip_state).value_or(json()), json(false));

        go_on("access");
        // The level meter is drawn in the accent (no native green <meter>).
        EXPECT_EQ(ui->driver()
                      .execute("return document.querySelectorAll('meter').length")
                      .value_or(json(-1)),
                  json(0));
        EXPECT_EQ(ui->driver()
                      .execute("const f = document.querySelector('[role=meter][aria-label="
                               "\"Microphone level\"] .meter-fill'); return f ? "
                               "getComputedStyle(f).backgroundColor : null")
                      .value_or(json()),
                  accent);
        ASSERT_TRUE(ui->screenshot("ui-onboarding-first-hour-access-" + t + ".png"));

        go_on("shortcuts");
        // Arrow keys on the closed list only move its choice; Add adds.
        ASSERT_TRUE(ui->driver().execute(
            "Array.from(document.querySelectorAll('select')).find((x) => "
            "x.getAttribute('aria-label') === 'Add a language…').focus(); return true"));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(ui->driver().press_keys({"\xEE\x80\x95"}));
        EXPECT_FALSE(
            ui->wait_for("return document.querySelectorAll('.langs li').length !== 1", 1500ms))
            << "arrow keys added a language";
        ASSERT_TRUE(ui->driver().execute(
            "const s = Array.from(document.querySelectorAll('select')).find((x) => "
            "x.getAttribute('aria-label') === 'Add a language…'); s.value = 'fr'; "
            "s.dispatchEvent(new Event('change', {bubbles: true})); return true"));
        ASSERT_TRUE(ui->click(By::role("button", "Add")));
        ASSERT_TRUE(
            ui->wait_for("return document.querySelector('.langs li[data-language=fr]') "
                         "!== null"));
        // "Default" stands by its language, not in the middle of the row.
        EXPECT_EQ(ui->driver()
                      .execute("const li = document.querySelector('.langs li'); const b = "
                               "li.querySelector('.badge'); const r = li.getBoundingClientRect(),"
                               " q = b.getBoundingClientRect(); return q.right < r.left + "
                               "r.width * 0.4")
                      .value_or(json()),
                  json(true));
        ASSERT_TRUE(ui->screenshot("ui-onboarding-first-hour-shortcuts-" + t + ".png"));

        go_on("engine");
        ASSERT_TRUE(ui->driver().execute(
            "const s = Array.from(document.querySelectorAll('select')).find((x) => "
            "x.getAttribute('aria-label') === 'Cloud provider'); s.value = 'openai'; "
            "s.dispatchEvent(new Event('change', {bubbles: true})); return true"));
        EXPECT_TRUE(ui->find(By::text("Get an OpenAI key →")));
        EXPECT_TRUE(ui->shows_none(By::text("Get a OpenAI key →")));
        // The key field is styled like the provider list above it.
        auto fit = ui->driver().execute(
            "const i = document.querySelector('input[type=password]'); const s = "
            "Array.from(document.querySelectorAll('select')).find((x) => "
            "x.getAttribute('aria-label') === 'Cloud provider'); const a = getComputedStyle(i),"
            " b = getComputedStyle(s); return {h: i.getBoundingClientRect().height, sh: "
            "s.getBoundingClientRect().height, f: a.fontSize, sf: b.fontSize, bg: "
            "a.backgroundColor, sbg: b.backgroundColor}");
        ASSERT_TRUE(fit && fit->is_object()) << (fit ? fit->dump() : fit.error().to_string());
        EXPECT_GE((*fit)["h"].get<double>(), (*fit)["sh"].get<double>() - 1) << fit->dump();
        EXPECT_EQ((*fit)["f"], (*fit)["sf"]) << fit->dump();
        EXPECT_EQ((*fit)["bg"], (*fit)["sbg"]) << fit->dump();
        ASSERT_TRUE(ui->driver().execute(
            "document.querySelector('input[type=password]').scrollIntoView({block: 'center'});"
            "return true"));
        ASSERT_TRUE(ui->screenshot("ui-onboarding-first-hour-engine-" + t + ".png"));
        ui.reset();
    }
}

// A failed try says what to press, and the try area holds that button: Retry
// for a take that can be transcribed again, Fix (back to the Engine step)
// for a refused key. Without a panel chip, no text tells the user to watch it.
TEST_F(OnboardingE2E, AFailedTryOffersTheButtonItsSentenceNames) {
    ASSERT_NO_FATAL_FAILURE(start({{"onboarding_complete", false},
                                   {"theme_preference", "Light"},
                                   {"provider_keys", {{"groq", "gsk-try-area-0123456789"}}}}));
    ASSERT_TRUE(at_step("welcome"));
    tick_agreements();
    go_on("access");
    go_on("shortcuts");
    go_on("engine");
    go_on("try");
    ASSERT_TRUE(ui->find(By::text("Press and hold here to try")));
    EXPECT_TRUE(ui->find_all(By::text("Watch the Orvel chip in your panel — it shows your voice "
                                      "level while you talk."))
                    .value_or(std::vector<std::string>{"x"})
                    .empty());
    auto emit = [&](const json& state) {
        return ui->driver().execute(
            "return window.__ORVEL_SHELL__.emit('overlay-state-broadcast', arguments[0])"
            ".then(() => true)",
            json::array({state}));
    };
    ASSERT_TRUE(emit({{"kind", "Error"},
                      {"message",
                       "The speech service failed (error 503). Press Retry in a "
                       "moment."},
                      {"can_retranscribe", true}}));
    EXPECT_TRUE(ui->find(By::role("button", "Retry")));
    ASSERT_TRUE(ui->screenshot("ui-onboarding-try-retry-light.png"));
    ASSERT_TRUE(emit({{"kind", "NeedsFix"},
                      {"code", "cloud_key_refused"},
                      {"message",
                       "The speech service refused the API key. Check the key in "
                       "Settings → AI & Models."},
                      {"mode_id", "default"}}));
    EXPECT_TRUE(
        ui->wait_for("return !Array.from(document.querySelectorAll('button'))"
                     ".some((b) => b.textContent.trim() === 'Retry')"));
    ASSERT_TRUE(ui->click(By::role("button", "Fix")));
    EXPECT_TRUE(at_step("engine"));
}

TEST_F(OnboardingE2E, SigningOutKeepsAKeyTypedAlongsideASyncMerge) {
    constexpr const char* kKey = "gsk-typed-during-setup-0123456789";
    AccountService account;
    HttpServer services;
    services.on("GET", "/groq/openai/v1/models", [&](const ReceivedRequest& r) {
        if (r.header("Authorization").value_or("") == std::string("Bearer ") + kKey)
            return Reply::json(200, {{"object", "list"}, {"data", json::array()}});
        return Reply::json(401, {{"error", {{"message", "Invalid API Key"}}}});
    });
    // Signed in, and a sync merge already brought a key from the cloud.
    ASSERT_NO_FATAL_FAILURE(start({{"onboarding_complete", false},
                                   {"theme_preference", "Light"},
                                   {"recipe_library_url", account.base_url()},
                                   {"device_token", account.token()},
                                   {"account_email", account.email()},
                                   {"sync_encryption_secret", "sync-secret"},
                                   {"sync_last_merged_keys_at", "2026-01-01T00:00:00+00:00"},
                                   {"provider_keys", {{"openai", "sk-merged-from-the-cloud"}}}},
                                  true, {{"ORVEL_AUTOMATION_SERVICES", services.base_url()}}));
    ASSERT_TRUE(ui->find(By::text(account.email()), 30s)) << log_text();
    tick_agreements();
    go_on("access");
    go_on("shortcuts");
    go_on("engine");
    ASSERT_TRUE(ui->type(By::label("API key"), kKey));
    ASSERT_TRUE(ui->click(By::role("button", "Validate & save")));
    ASSERT_TRUE(saved([&](const json& s) {
        return s.contains("provider_keys") && s["provider_keys"].value("groq", "") == kKey;
    })) << ui->saved_settings().dump()
        << "\n"
        << log_text();
    // The texts say what is true: this key was typed here, the OpenAI one
    // came with the account, and skipping now leaves a working engine.
    EXPECT_TRUE(
        ui->wait_for("return document.querySelector('[data-key-saved]')?.innerText.trim() "
                     "=== 'API key saved.'"))
        << ui->read(By::css("[data-key-saved]")).value_or("");
    EXPECT_TRUE(
        ui->find_all(By::text("Replace key")).value_or(std::vector<std::string>{"x"}).empty());
    EXPECT_TRUE(
        ui->wait_for("return document.querySelector('[data-skip-hint]')?.innerText.startsWith("
                     "'Skips the remaining steps. Your speech engine is set')"))
        << ui->read(By::css("[data-skip-hint]")).value_or("");
    ASSERT_TRUE(ui->driver().execute(R"JS(
const s = document.querySelector('select[aria-label="Cloud provider"]');
s.value = 'openai'; s.dispatchEvent(new Event('change', { bubbles: true }));
return true;
)JS"));
    EXPECT_TRUE(
        ui->wait_for("return document.querySelector('[data-key-saved]')?.innerText.trim() === "
                     "'API key saved from your account.'"));
    for (const char* back : {"shortcuts", "access", "welcome"}) {
        ASSERT_TRUE(ui->click(By::role("button", "Back")));
        ASSERT_TRUE(at_step(back));
    }
    ASSERT_TRUE(ui->click(By::role("button", "Sign out")));
    ASSERT_TRUE(ui->find(By::role("heading", "Sign in or create an account"), 30s));
    // The merged key went with the account; the typed one stays.
    EXPECT_TRUE(saved([&](const json& s) {
        return s.contains("provider_keys") && s["provider_keys"].value("groq", "") == kKey &&
               s["provider_keys"].value("openai", "") == "" &&
               !s.value("device_token", json()).is_string();
    })) << ui->saved_settings().dump();
}

// A first hour without a network: the network of the test's own has no way
// out, so the real hosts do not resolve, as on a machine that is offline.
class OnboardingOfflineE2E : public OnboardingE2E, private NetworkOfItsOwn {
protected:
    HttpServer account;

    // Every visible element whose own text includes `part`.
    json shown_with(const std::string& part) {
        return ui->driver()
            .execute(R"JS(
const part = arguments[0];
return Array.from(document.querySelectorAll('body *'))
  .filter((e) => e.getClientRects().length && Array.from(e.childNodes)
    .some((n) => n.nodeType === 3 && n.textContent.includes(part)))
  .map((e) => e.innerText.trim());
)JS",
                     json::array({part}))
            .value_or(json::array());
    }
};

// What the wizard says when things fail is a sentence with a next step, shown
// once: a sign-in the account service cannot finish (and Cancel takes the
// message away), a key check that cannot reach the provider, and a model
// download that cannot reach its host. The texts of the libraries (host
// names, curl's words, error codes) stay out of the window.
TEST_F(OnboardingOfflineE2E, FailuresReadAsSentencesWithWhatToDoNext) {
    account.on("POST", "/api/device/token",
               Reply::text(500, "<html><body>upstream down</body></html>", "text/html"));
    ASSERT_NO_FATAL_FAILURE(start({{"onboarding_complete", false},
                                   {"theme_preference", "Light"},
                                   {"recipe_library_url", account.base_url()}},
                                  true));
    ASSERT_TRUE(at_step("welcome"));

    ASSERT_TRUE(ui->click(By::role("button", "Sign in")));
    ASSERT_TRUE(ui->click(By::role("button", "Paste code")));
    ASSERT_TRUE(ui->type(By::label("One-time sign-in code"), "ORVEL-1234"));
    ASSERT_TRUE(ui->click(By::role("button", "Link code")));
    const std::string kSignIn =
        "The Orvel account service isn't answering right now. Try again in a few minutes.";
    ASSERT_TRUE(ui->find(By::text(kSignIn), 60s)) << log_text();
    EXPECT_EQ(shown_with("account service").size(), 1u) << shown_with("account service").dump();
    EXPECT_TRUE(shown_with("http_").empty()) << shown_with("http_").dump();
    ASSERT_TRUE(ui->screenshot("ui-onboarding-sign-in-failed-light.png"));
    theme("Dark", "dark");
    ASSERT_TRUE(ui->screenshot("ui-onboarding-sign-in-failed-dark.png"));
    theme("Light", "light");
    ASSERT_TRUE(ui->click(By::role("button", "Cancel")));
    EXPECT_TRUE(ui->wait_for(
        "return !document.body.innerText.includes(\"account service isn't answering\")"))
        << shown_with("account service").dump();

    tick_agreements();
    go_on("access");
    go_on("shortcuts");
    go_on("engine");

    // The key check cannot reach Groq: it says so, and keeps the key out.
    ASSERT_TRUE(ui->type(By::label("API key"), "gsk-typed-while-offline-0123"));
    ASSERT_TRUE(ui->click(By::role("button", "Validate & save")));
    auto key_error = ui->wait_for(
        "return document.querySelector('[data-key-error]')?.innerText.trim() || null", 60s);
    ASSERT_TRUE(key_error) << log_text();
    EXPECT_EQ(*key_error,
              "Couldn't reach Groq. Check your internet connection, then test the key again.");
    EXPECT_TRUE(shown_with("Invalid key").empty());
    EXPECT_TRUE(shown_with("resolve").empty()) << shown_with("resolve").dump();
    EXPECT_FALSE(ui->saved_settings().value("provider_keys", json::object()).contains("groq"));

    // The model's download cannot reach its host.
    ASSERT_TRUE(ui->click(By::role("button", "Download SenseVoice Small")));
    auto download_error = ui->wait_for(
        "const m = document.querySelector('[data-model=sensevoice]');"
        "const e = m && m.nextElementSibling;"
        "return e && e.classList.contains('error-text') ? e.innerText.trim() : null",
        120s);
    ASSERT_TRUE(download_error) << log_text();
    EXPECT_EQ(*download_error,
              "Orvel couldn't reach the download server. Check your internet connection, then "
              "try again.");
    EXPECT_TRUE(shown_with("github").empty()) << shown_with("github").dump();
    EXPECT_TRUE(shown_with("Could not resolve").empty());
    // A model that is not there is no engine: the modes stay where they were.
    EXPECT_NE(ui->saved_settings().value("voice_model", json::object()).value("provider", ""),
              "local")
        << ui->saved_settings().dump();
    ASSERT_TRUE(ui->screenshot("ui-onboarding-engine-offline-light.png"));
    theme("Dark", "dark");
    ASSERT_TRUE(ui->screenshot("ui-onboarding-engine-offline-dark.png"));
}

// On a 1366×768 screen an error appears where the user acted, in view of
// the step's scrolled area, and goes once what it was about changes: a key
// error when the provider or the key changes, a download's error in view
// under its model.
TEST_F(OnboardingOfflineE2E, ErrorsShowWhereTheUserActedAndGoWhenTheirCauseChanges) {
    ASSERT_NO_FATAL_FAILURE(start({{"onboarding_complete", false}, {"theme_preference", "Light"}},
                                  true, {}, "1366x768x24"));
    ASSERT_TRUE(at_step("welcome"));
    tick_agreements();
    go_on("access");
    go_on("shortcuts");
    go_on("engine");
    // Whether the element is wholly inside the window and the step's scroller.
    auto shown_in_view = [&](const std::string& selector) {
        return bool(ui->wait_for(fmt::format(R"JS(
const e = document.querySelector('{}');
if (!e) return false;
const r = e.getBoundingClientRect();
const s = document.querySelector('[data-onboarding-scroller]').getBoundingClientRect();
return r.height > 0 && r.top >= Math.max(0, s.top) - 1 &&
  r.bottom <= Math.min(window.innerHeight, s.bottom) + 1;
)JS",
                                             selector),
                                 10s));
    };

    ASSERT_TRUE(ui->type(By::label("API key"), "gsk-typed-while-offline-0123"));
    ASSERT_TRUE(ui->click(By::role("button", "Validate & save")));
    ASSERT_TRUE(ui->wait_for("return document.querySelector('[data-key-error]') !== null", 60s))
        << log_text();
    EXPECT_TRUE(shown_in_view("[data-key-error]")) << layout().dump();
    ASSERT_TRUE(ui->screenshot("ui-onboarding-key-error-1366-light.png"));
    theme("Dark", "dark");
    ASSERT_TRUE(ui->screenshot("ui-onboarding-key-error-1366-dark.png"));
    theme("Light", "light");

    // Another provider: the error was about Groq, so it goes.
    ASSERT_TRUE(ui->driver().execute(R"JS(
const s = document.querySelector('select[aria-label="Cloud provider"]');
s.value = 'openai'; s.dispatchEvent(new Event('change', { bubbles: true }));
return true;
)JS"));
    EXPECT_TRUE(ui->wait_for("return document.querySelector('[data-key-error]') === null"))
        << shown_with("reach").dump();

    // A download that cannot reach its host says so under the model, in view.
    ASSERT_TRUE(ui->click(By::role("button", "Download SenseVoice Small")));
    ASSERT_TRUE(ui->wait_for(
        "const m = document.querySelector('[data-model=sensevoice]');"
        "const e = m && m.nextElementSibling;"
        "if (e && e.classList.contains('error-text')) { e.dataset.testDownloadError = '1'; "
        "return true; } return null",
        120s))
        << log_text();
    EXPECT_TRUE(shown_in_view("[data-test-download-error]")) << layout().dump();
    ASSERT_TRUE(ui->screenshot("ui-onboarding-download-error-1366-light.png"));
}

// Names the wizard shows as they are in every language: the product, the
// providers and models, the applet's name and the shortcut's keys.
const std::vector<std::string> kOnboardingNames = {"SenseVoice Small",
                                                   "Parakeet TDT 0.6B",
                                                   "Moonshine Small",
                                                   "Whisper Base",
                                                   "Google AI Studio",
                                                   "OpenRouter",
                                                   "Anthropic",
                                                   "OpenAI",
                                                   "Orvel Dictation",
                                                   "Ctrl+Alt+Space",
                                                   "Groq",
                                                   "Orvel",
                                                   "Linux",
                                                   "Xfce",
                                                   "COSMIC",
                                                   "xAI"};

// A French, Spanish or Arabic user reads the whole wizard in their language:
// every step's texts, names and hints, the download and key-check errors; in
// Arabic the sizes and the shortcut keep their left-to-right order. A failed
// download leaves the engine that worked, and the wizard says that a
// downloaded model becomes the engine of every mode without its own.
TEST_F(OnboardingOfflineE2E, EveryStepReadsInFrenchSpanishAndArabic) {
    ASSERT_NO_FATAL_FAILURE(
        start({{"onboarding_complete", false},
               {"theme_preference", "Light"},
               {"voice_model", {{"provider", "groq"}, {"model_id", "whisper-large-v3-turbo"}}},
               {"provider_keys", {{"groq", "gsk-stored-before-the-wizard-0123"}}}},
              true));
    ASSERT_TRUE(at_step("welcome"));

    auto left_over = [&]() {
        auto all = ui->english_phrases(".onboarding", kOnboardingNames);
        EXPECT_TRUE(all) << (all ? "" : all.error().to_string());
        return all.value_or(std::vector<std::string>{});
    };
    // Each language in turn on the step shown; Arabic in the dark theme. French
    // and Spanish are written in Latin letters too: there a text is English
    // when it reads as the step did in English.
    auto each_language = [&](const std::string& id,
                             const std::function<void(const std::string&)>& also) {
        const auto shown = left_over();
        const std::set<std::string> in_english(shown.begin(), shown.end());
        EXPECT_FALSE(in_english.empty()) << id;
        for (const char* locale : {"fr", "es", "ar"}) {
            SCOPED_TRACE(locale);
            ASSERT_TRUE(ui->use_locale(locale));
            if (locale == std::string("ar")) theme("Dark", "dark");
            const auto english = still_english(locale, left_over(), in_english);
            EXPECT_TRUE(english.empty())
                << id << ": " << fmt::format("{}", fmt::join(english, " | "));
            if (also) also(locale);
            // The step's top in the pictures: an error shown scrolled it down.
            ASSERT_TRUE(ui->driver().execute(
                "document.querySelector('[data-onboarding-scroller]').scrollTo({top: 0}); "
                "return true"));
            if (locale == std::string("fr")) {
                ASSERT_TRUE(ui->screenshot("ui-onboarding-" + id + "-fr-light.png"));
            }
            if (locale == std::string("ar")) {
                EXPECT_EQ(
                    ui->driver()
                        .execute(
                            "return "
                            "getComputedStyle(document.querySelector('.onboarding')).direction")
                        .value_or(json("")),
                    "rtl");
                ASSERT_TRUE(ui->screenshot("ui-onboarding-" + id + "-ar-dark.png"));
                theme("Light", "light");
            }
        }
        ASSERT_TRUE(ui->use_locale("en"));
    };
    auto direction = [&](const std::string& selector) {
        return ui->driver()
            .execute(
                "const e = document.querySelector(arguments[0]);"
                "return e ? getComputedStyle(e).direction : null",
                json::array({selector}))
            .value_or(json(nullptr));
    };

    ASSERT_NO_FATAL_FAILURE(each_language("welcome", [&](const std::string& locale) {
        if (locale == "fr") {
            EXPECT_EQ(header(), "Étape 1 sur 5 : Bienvenue");
            EXPECT_TRUE(ui->find(By::role("heading", "Bienvenue dans Orvel")));
            EXPECT_TRUE(ui->find(By::text("Cochez les accords pour continuer.")));
        }
        if (locale == "es") {
            EXPECT_EQ(header(), "Paso 1 de 5: Bienvenida");
        }
        if (locale == "ar") {
            EXPECT_EQ(header(), "الخطوة 1 من 5: الترحيب");
        }
    }));
    tick_agreements();
    go_on("access");
    ASSERT_TRUE(ui->find(By::css("[data-permission=microphone][data-state=granted]"), 60s))
        << log_text();
    ASSERT_NO_FATAL_FAILURE(each_language("access", [&](const std::string& locale) {
        if (locale == "es") {
            EXPECT_TRUE(ui->find(By::role("heading", "Acceso al micrófono")));
        }
    }));
    go_on("shortcuts");
    ASSERT_NO_FATAL_FAILURE(each_language("shortcuts", [&](const std::string& locale) {
        // The language list names each language in the page's language.
        if (locale == "fr") {
            EXPECT_TRUE(ui->find(By::role("button", "Retirer anglais")));
        }
    }));
    go_on("engine");

    // The wizard says before the click what a download changes.
    EXPECT_EQ(ui->read(By::css("[data-download-moves-modes]")).value_or(""),
              "The model you download becomes the speech engine of every mode that doesn't pick "
              "its own.");
    ASSERT_TRUE(ui->use_locale("fr"));
    ASSERT_TRUE(ui->click(By::role("button", "Télécharger SenseVoice Small")));
    auto download_error = ui->wait_for(
        "const m = document.querySelector('[data-model=sensevoice]');"
        "const e = m && m.nextElementSibling;"
        "return e && e.classList.contains('error-text') ? e.innerText.trim() : null",
        120s);
    ASSERT_TRUE(download_error) << log_text();
    EXPECT_EQ(*download_error,
              "Orvel n’a pas pu joindre le serveur de téléchargement. Vérifiez votre connexion "
              "internet, puis réessayez.");
    // The download failed: every mode stays on the engine that works.
    const auto after = ui->saved_settings();
    EXPECT_EQ(after.value("voice_model", json::object()).value("provider", ""), "groq")
        << after.dump();
    EXPECT_TRUE(
        ui->find(By::text("Groq est prêt. Vous pourrez le changer plus tard dans Réglages.")));
    ASSERT_TRUE(ui->type(By::label("Clé d’API"), "gsk-typed-while-offline-0123"));
    ASSERT_TRUE(ui->click(By::role("button", "Vérifier et enregistrer")));
    auto key_error = ui->wait_for(
        "return document.querySelector('[data-key-error]')?.innerText.trim() || null", 60s);
    ASSERT_TRUE(key_error) << log_text();
    EXPECT_EQ(*key_error,
              "Impossible de joindre Groq. Vérifiez votre connexion internet, puis testez à "
              "nouveau la clé.");
    ASSERT_TRUE(ui->use_locale("en"));
    ASSERT_NO_FATAL_FAILURE(each_language("engine", [&](const std::string& locale) {
        if (locale == "ar") {
            EXPECT_EQ(direction("[data-model=sensevoice] [data-model-size]"), "ltr");
        }
    }));
    // A provider that only writes says so in the language, naming itself.
    auto provider = [&](const std::string& id) {
        return ui->driver().execute(
            "const s = document.querySelector('.onboarding .card select');"
            "s.value = arguments[0]; s.dispatchEvent(new Event('change', {bubbles: true}));"
            "return true",
            json::array({id}));
    };
    ASSERT_TRUE(ui->use_locale("es"));
    ASSERT_TRUE(provider("anthropic"));
    EXPECT_TRUE(
        ui->find(By::text("Anthropic pule el texto, pero no te oye. Elige Groq u OpenAI, o usa En "
                          "este dispositivo.")));
    ASSERT_TRUE(provider("groq"));
    ASSERT_TRUE(ui->use_locale("en"));
    go_on("try");
    ASSERT_NO_FATAL_FAILURE(each_language("try", [&](const std::string& locale) {
        if (locale == "es") {
            EXPECT_TRUE(ui->find(By::text("Tus palabras aparecen aquí…")));
        }
        if (locale == "ar") {
            EXPECT_EQ(direction(".try-key"), "ltr");
            EXPECT_TRUE(ui->find(By::role("button", "ادخل إلى Orvel")));
        }
    }));
}

// The private network comes before the server that listens in it.
class OnboardingEngineE2E : public OnboardingE2E, private NetworkOfItsOwn {
protected:
    HttpServer services;
};

TEST_F(OnboardingEngineE2E, AFreshFolderInstallsTheLocalModelAndTakesADictation) {
    services.on("GET", kOnboardingSherpaAsset,
                Reply::text(200, sherpa_runtime_asset(), "application/octet-stream"));
    services.on("GET", kOnboardingSenseVoiceAsset,
                Reply::text(200, sensevoice_model_asset(), "application/octet-stream"));
    // No config.json at all: the defaults, onboarding open.
    ASSERT_NO_FATAL_FAILURE(
        start(nullptr, true, {{"ORVEL_AUTOMATION_SERVICES", services.base_url()}}));
    ASSERT_TRUE(at_step("welcome"));
    tick_agreements();
    go_on("access");
    // The test microphone counts as found.
    ASSERT_TRUE(ui->find(By::css("[data-permission=microphone][data-state=granted]"), 60s))
        << log_text();
    go_on("shortcuts");
    go_on("engine");
    ASSERT_TRUE(ui->find(By::css("[data-engine-ready=false]")));

    ASSERT_TRUE(ui->click(By::role("button", "Download SenseVoice Small")));
    auto installed = ui->wait_for(
        "return document.querySelector('[data-model=sensevoice][data-installed=true]"
        "[data-phase=\"\"]') !== null",
        180s);
    ASSERT_TRUE(installed) << log_text();
    auto ready =
        ui->find(By::text("SenseVoice Small is ready. You can change it later in Settings."), 60s);
    ASSERT_TRUE(ready) << log_text();
    ASSERT_TRUE(ui->screenshot("ui-onboarding-engine-installed-light.png"));
    EXPECT_TRUE(saved([](const json& s) {
        return s.contains("voice_model") && s["voice_model"].value("provider", "") == "local" &&
               s["voice_model"].value("model_id", "") == "sensevoice";
    })) << ui->saved_settings().dump();
    // As the Engine step says: every mode that does not name its own speech
    // model now takes down the downloaded one.
    const auto modes = ui->saved_settings().value("modes", json::array());
    ASSERT_GT(modes.size(), 1u) << modes.dump();
    for (const auto& mode : modes) {
        const std::string id = mode.value("id", "");
        if (mode.contains("voice_model") && !mode["voice_model"].value("provider", "").empty() &&
            id != "default")
            continue;
        auto stack = ui->invoke("get_effective_stack", {{"modeId", id}});
        ASSERT_TRUE(stack && stack->contains("ok")) << (stack ? stack->dump() : "");
        EXPECT_EQ((*stack)["ok"].value("voiceProvider", ""), "local") << id;
        EXPECT_EQ((*stack)["ok"].value("voiceModel", ""), "sensevoice") << id;
    }

    go_on("try");
    ASSERT_TRUE(ui->find(By::text("Press and hold here to try")));
    SpeechFixture speech;
    SpeechOptions o;
    o.lead_seconds = 0.3;
    o.trail_seconds = 0.8;
    const auto phrase = read_file(speech.speech("open the door", AudioFormat::RawS16, o)) +
                        std::string(3 * PipeWireStack::kMicRate * 2, '\0');
    ui->pipewire()->drain_microphone();
    // Pressing the area starts the dictation, letting go ends it.
    ASSERT_TRUE(ui->driver().execute(
        "document.querySelector('.try').dispatchEvent(new PointerEvent('pointerdown', "
        "{bubbles: true})); return true"));
    ASSERT_TRUE(ui->wait_for(
        "return ['listening'].includes(document.querySelector('.try')?.dataset.tryPhase)", 60s))
        << log_text();
    ASSERT_TRUE(ui->pipewire()->feed_bytes(phrase, 30s));
    ASSERT_TRUE(ui->driver().execute(
        "document.querySelector('.try').dispatchEvent(new PointerEvent('pointerup', "
        "{bubbles: true})); return true"));
    auto text = ui->wait_for(
        "const t = document.querySelector('[data-result]')?.textContent ?? '';"
        "return t.includes('open the door') ? t : null",
        180s);
    ASSERT_TRUE(text) << log_text();
    ASSERT_TRUE(ui->screenshot("ui-onboarding-try-result-light.png"));

    ASSERT_TRUE(ui->click(By::role("button", "Enter Orvel")));
    ASSERT_TRUE(ui->wait_for("return document.querySelector('[data-face=frame]') !== null", 30s));
    EXPECT_TRUE(saved([](const json& s) { return s.value("onboarding_complete", false); }));
}

// A new user as the menu starts the program: a real home, no settings, no
// private data folder, in a network where every address is a catcher. The
// wizard's first step sends nothing anywhere; ticking the agreements is the
// consent, and only then do the pre-release telemetry (to the account
// service's host) and the scheduled update check (to the release stand-in)
// go out.
TEST(OnboardingConsent, NothingLeavesBeforeTheAgreementsAreTicked) {
    enter_private_network();
    make_every_address_local();
    OutsideCatcher outside;
    HttpServer releases(kRefusedServicePort);
    auto checked = [&] {
        for (const auto& r : releases.requests())
            if (r.path.starts_with("/app-releases/")) return true;
        return false;
    };
    ProgramUiOptions options;
    options.binary = ORVEL_VOICE_BIN;
    options.real_home = true;
    options.settings = json();
    options.ready_script = "return document.querySelector('[data-face=onboarding]') !== null";
    auto ui = ProgramUi::start(std::move(options));
    ASSERT_TRUE(ui) << ui.error().to_string();
    auto caught = [&] { return fmt::format("{}", fmt::join(outside.caught(), "\n")); };
    ASSERT_TRUE(wait_until(
        [&] {
            return read_file((*ui)->program_log()).find("Orvel initialized successfully") !=
                   std::string::npos;
        },
        60s, 100ms));
    // A round trip through the page after start-up: whatever the start sends
    // on its own has been tried by now.
    ASSERT_TRUE((*ui)->invoke("get_platform"));
    ASSERT_TRUE((*ui)->find(By::text("Welcome to Orvel")));
    EXPECT_TRUE(outside.caught().empty()) << caught();
    EXPECT_TRUE(releases.requests().empty());
    EXPECT_FALSE(
        std::filesystem::exists((*ui)->env().config_home() / "autostart/orvel-voice.desktop"));
    const json before = (*ui)->saved_settings();
    EXPECT_FALSE(before.value("/privacy/telemetry_enabled"_json_pointer, true)) << before.dump();
    EXPECT_TRUE(before.value("sync_device_id", json()).is_null()) << before.dump();
    auto screenshot = (*ui)->screenshot("onboarding-consent-welcome.png");
    EXPECT_TRUE(screenshot) << screenshot.error().to_string();

    ASSERT_TRUE((*ui)->click(By::css(".agree input[type=checkbox]")));
    EXPECT_TRUE(wait_until(
        [&] {
            const auto saved = (*ui)->saved_settings();
            return saved.value("agreements_accepted", false) &&
                   saved.value("/privacy/telemetry_enabled"_json_pointer, false);
        },
        30s, 100ms))
        << (*ui)->saved_settings().dump();
    const std::string host = "lookup orvel.com";
    EXPECT_TRUE(wait_until(
        [&] {
            const auto all = outside.caught();
            return std::find(all.begin(), all.end(), host) != all.end();
        },
        60s, 100ms))
        << caught();
    EXPECT_TRUE(wait_until(checked, 90s, 200ms)) << log_tail((*ui)->program_log(), 4000);

    // The login autostart waits for the end of setup: a start that never got
    // through it does not come back at every login.
    const auto autostart = (*ui)->env().config_home() / "autostart/orvel-voice.desktop";
    EXPECT_FALSE(std::filesystem::exists(autostart));
    ASSERT_TRUE((*ui)->click(By::role("button", "Skip setup")));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(autostart); }, 30s, 100ms))
        << log_tail((*ui)->program_log(), 4000);
    // Hidden by the desktop once the program is gone.
    EXPECT_NE(read_file(autostart).find("\nTryExec=" + std::string(ORVEL_VOICE_BIN) + "\n"),
              std::string::npos)
        << read_file(autostart);
}

// An update check nobody asked for says nothing when the release server
// cannot be reached (offline): no "Could not check for updates." popup.
TEST(OnboardingConsent, AnOfflineScheduledUpdateCheckSaysNothing) {
    enter_private_network();
    ProgramUiOptions options;
    options.binary = ORVEL_VOICE_BIN;
    options.real_home = true;
    options.notifications = true;
    auto ui = ProgramUi::start(std::move(options));
    ASSERT_TRUE(ui) << ui.error().to_string();
    ASSERT_TRUE(wait_until(
        [&] {
            return read_file((*ui)->program_log()).find("Scheduled update check failed:") !=
                   std::string::npos;
        },
        90s, 200ms))
        << log_tail((*ui)->program_log(), 4000);
    // That line is written after the popup's call has been answered, so the
    // daemon's log already holds it when there is one.
    EXPECT_EQ(read_file((*ui)->notifications_log()).find("Could not check for updates"),
              std::string::npos)
        << read_file((*ui)->notifications_log());
}

}  // namespace
}  // namespace orvel::test
