// The dictation modes pages in the real program: a mode created, renamed,
// given a language model, instructions and an auto-activation rule picked
// from an xterm open on the test's display, then deleted; every step read
// back from config.json and from the window after a restart.
#include <regex>
#include <set>

#include "page_checks.hpp"
#include "peers/account_service.hpp"
#include "peers/http_server.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::test {
namespace {

const std::vector<std::string> kBuiltinModes = {"email", "message", "notes", "coding", "document"};

const json* mode_named(const json& s, const std::string& name) {
    if (!s.contains("modes")) return nullptr;
    for (const auto& m : s["modes"])
        if (m.value("name", "") == name) return &m;
    return nullptr;
}

class ModesPages : public PageTest {
protected:
    // No built-in modes, so the list starts empty; keys for two providers.
    static config::AppConfig empty_settings() {
        auto s = base_settings();
        s.removed_builtin_ids = kBuiltinModes;
        std::erase_if(s.modes, [](const config::DictationMode& m) { return m.id != "default"; });
        s.provider_keys["groq"] = "gsk-modes-page-key-000000000000";
        s.provider_keys["openai"] = "sk-modes-page-key-000000000000";
        return s;
    }

    std::string open_mode_id() {
        auto id =
            run("return document.querySelector('[data-page=\"dictation-mode-detail\"]')"
                "?.dataset.modeId ?? null");
        return id.is_string() ? id.get<std::string>() : std::string();
    }

    std::string field_value(const std::string& label) {
        auto e = ui->find(By::label(label));
        if (!e) return "<no " + label + ">";
        return run("return arguments[0].value",
                   json::array({json{{"element-6066-11e4-a52e-4f735466cecf", *e}}}))
            .get<std::string>();
    }
};

TEST_F(ModesPages, AModeIsCreatedEditedGivenARuleAndDeletedAcrossRestarts) {
    ASSERT_NO_FATAL_FAILURE(start(empty_settings()));
    auto xterm = ui->display().open_target("Orvel rule target");
    ASSERT_TRUE(xterm);

    open("dictation");
    ASSERT_TRUE(ui->find(By::css("[data-empty=modes]")))
        << ui->saved_settings().value("modes", json()).dump()
        << ui->saved_settings().value("removed_builtin_ids", json()).dump();
    ASSERT_TRUE(ui->find(By::text("5 built-in modes not in your list")));
    screenshots("ui-modes-empty");
    expect_named_and_tabbable("[data-page=dictation]");

    // New mode: created with the fixed fields, then its editor opens.
    ASSERT_TRUE(ui->click(By::role("button", "New mode")));
    ASSERT_TRUE(ui->wait_for(
        "return document.querySelector('[data-page=\"dictation-mode-detail\"][data-loaded=true]')"
        " !== null",
        30s));
    const std::string id = open_mode_id();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(saved([&](const json& s) {
        const json* m = mode_named(s, "New mode");
        return m && (*m)["id"] == id && (*m)["icon"] == "ph:pencil" &&
               (*m)["improve_enabled"] == true && (*m)["is_deletable"] == true;
    })) << ui->saved_settings().value("modes", json()).dump();

    // Two quick edits: at most two saves, the last one carrying both.
    const int before = calls_of("update_mode");
    run(R"JS(
const name = document.querySelector('[data-page="dictation-mode-detail"] .name-field input');
name.value = "Quick one";
name.dispatchEvent(new Event("input", { bubbles: true }));
const text = document.querySelector('textarea[aria-label="Writing instructions"]');
text.value = "Quick two";
text.dispatchEvent(new Event("input", { bubbles: true }));
)JS");
    ASSERT_TRUE(saved([](const json& s) {
        const json* m = mode_named(s, "Quick one");
        return m && (*m)["ai_instructions"] == "Quick two";
    })) << ui->saved_settings().value("modes", json()).dump();
    const int quick = calls_of("update_mode") - before;
    EXPECT_GE(quick, 1);
    EXPECT_LE(quick, 2);

    // Rename by typing, as a user does.
    auto name = ui->find(By::label("Mode name"));
    ASSERT_TRUE(name);
    run("arguments[0].select()",
        json::array({json{{"element-6066-11e4-a52e-4f735466cecf", *name}}}));
    ASSERT_TRUE(ui->driver().send_keys(*name, "Terminal work"));
    ASSERT_TRUE(saved([](const json& s) { return mode_named(s, "Terminal work") != nullptr; }))
        << ui->saved_settings().value("modes", json()).dump();

    // Language model and writing instructions.
    choose("Language model provider", "openai");
    ASSERT_TRUE(saved([](const json& s) {
        const json* m = mode_named(s, "Terminal work");
        return m && m->contains("language_model") && (*m)["language_model"]["provider"] == "openai";
    })) << ui->saved_settings().value("modes", json()).dump();
    auto prompt = ui->find(By::label("Writing instructions"));
    ASSERT_TRUE(prompt);
    run("arguments[0].value = ''; arguments[0].dispatchEvent(new Event('input', {bubbles: true}))",
        json::array({json{{"element-6066-11e4-a52e-4f735466cecf", *prompt}}}));
    ASSERT_TRUE(ui->driver().send_keys(*prompt, "Keep shell commands verbatim."));
    ASSERT_TRUE(saved([](const json& s) {
        const json* m = mode_named(s, "Terminal work");
        return m && (*m)["ai_instructions"] == "Keep shell commands verbatim.";
    }));

    // An auto-activation rule from the open xterm.
    ASSERT_TRUE(ui->click(By::role("button", "Add Rule")));
    ASSERT_TRUE(ui->find(By::role("dialog", "Add Auto-activation Rule")));
    auto window_button = ui->find(By::css("button.app[data-title='Orvel rule target']"), 30s);
    ASSERT_TRUE(window_button) << window_button.error().to_string();
    ASSERT_TRUE(ui->screenshot("ui-modes-picker-light.png"));
    ASSERT_TRUE(ui->driver().click(*window_button));
    std::string pattern;
    ASSERT_TRUE(saved([&](const json& s) {
        const json* m = mode_named(s, "Terminal work");
        if (!m || !m->contains("auto_activate_rules") || (*m)["auto_activate_rules"].size() != 1)
            return false;
        const auto& r = (*m)["auto_activate_rules"][0];
        pattern = r.value("app_pattern", "");
        return r.value("pattern_type", "") == "ProcessName" && r.value("os", "") == "linux";
    })) << ui->saved_settings().value("modes", json()).dump();
    ASSERT_TRUE(pattern.starts_with("(?i)^")) << pattern;
    EXPECT_TRUE(std::regex_search("XTERM", std::regex(pattern.substr(4), std::regex::icase)))
        << pattern;
    EXPECT_FALSE(std::regex_search("xterm2", std::regex(pattern.substr(4), std::regex::icase)))
        << pattern;
    ASSERT_TRUE(ui->find(By::text("Activates in any xterm window")));
    ASSERT_TRUE(ui->click(By::role("button", "Test rule")));
    ASSERT_TRUE(
        ui->wait_for("return [...document.querySelectorAll('.rule [role=status]')].some((e) => "
                     "e.textContent.startsWith('Matches: '))",
                     20s));

    screenshots("ui-modes-editor");
    expect_named_and_tabbable("[data-page=\"dictation-mode-detail\"]");

    // Everything is still there after a restart, in the file and the window.
    ASSERT_TRUE(ui->restart());
    const json after = ui->saved_settings();
    const json* kept = mode_named(after, "Terminal work");
    ASSERT_TRUE(kept) << after.value("modes", json()).dump();
    EXPECT_EQ((*kept)["id"], id);
    EXPECT_EQ((*kept)["language_model"]["provider"], "openai");
    EXPECT_EQ((*kept)["ai_instructions"], "Keep shell commands verbatim.");
    EXPECT_EQ((*kept)["auto_activate_rules"][0]["app_pattern"], pattern);
    open("dictation-mode-detail", id);
    EXPECT_EQ(field_value("Mode name"), "Terminal work");
    EXPECT_EQ(field_value("Writing instructions"), "Keep shell commands verbatim.");
    EXPECT_EQ(field_value("Language model provider"), "openai");
    ASSERT_TRUE(ui->find(By::text("Activates in any xterm window")));

    // Deleted after confirmation; gone from the file, also after a restart.
    ASSERT_TRUE(ui->click(By::role("button", "Delete mode")));
    ASSERT_TRUE(ui->find(By::text("Delete mode “Terminal work”?")));
    auto confirm = ui->find(By::css("[role=alertdialog] .btn.primary"));
    ASSERT_TRUE(confirm);
    ASSERT_TRUE(ui->driver().click(*confirm));
    ASSERT_TRUE(
        ui->wait_for("return document.querySelector('[data-current-page=dictation]') !== null"));
    ASSERT_TRUE(saved([](const json& s) { return mode_named(s, "Terminal work") == nullptr; }));
    ASSERT_TRUE(ui->restart());
    EXPECT_EQ(mode_named(ui->saved_settings(), "Terminal work"), nullptr);
    open("dictation");
    ASSERT_TRUE(ui->find(By::css("[data-empty=modes]")));

    // The shipped modes come back and fill the list.
    ASSERT_TRUE(ui->click(By::role("button", "Restore all")));
    ASSERT_TRUE(ui->find(By::css("[data-mode-id=coding]"), 20s));
    ASSERT_TRUE(
        saved([](const json& s) { return s.value("removed_builtin_ids", json::array()).empty(); }));
    screenshots("ui-modes-list");
}

TEST_F(ModesPages, DuplicatesTakeTheNextFreeNameAndTheBaseModeCannotBeDeleted) {
    auto settings = base_settings();
    ASSERT_NO_FATAL_FAILURE(start(settings));
    open("dictation");
    ASSERT_TRUE(ui->find(By::css("[data-mode-id=email]"), 20s));

    // A mode already named "Copy of Email" makes the next copy "(2)".
    open("dictation-mode-detail", "email");
    ASSERT_TRUE(ui->click(By::role("button", "Duplicate mode")));
    ASSERT_TRUE(saved([](const json& s) { return mode_named(s, "Copy of Email") != nullptr; }));
    ASSERT_TRUE(ui->wait_for(
        "return document.querySelector('#mode-title')?.textContent === 'Copy of Email mode'", 20s));
    open("dictation-mode-detail", "email");
    ASSERT_TRUE(ui->click(By::role("button", "Duplicate mode")));
    ASSERT_TRUE(saved([](const json& s) {
        const json* copy = mode_named(s, "Copy of Email (2)");
        return copy && (*copy)["is_builtin"] == false && (*copy)["is_deletable"] == true;
    })) << ui->saved_settings().value("modes", json()).dump();
    // The copy's editor opens once its creation is read back.
    ASSERT_TRUE(ui->wait_for(
        "return document.querySelector('#mode-title')?.textContent === 'Copy of Email (2) mode'",
        20s));

    // The Plain mode offers no deletion, and the command refuses it too.
    open("dictation-mode-detail", "default");
    EXPECT_TRUE(ui->shows_none(By::role("button", "Delete mode")));
    auto refused = ui->invoke("delete_mode", {{"modeId", "default"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value("err", ""), "The Plain mode cannot be deleted.");
}

// The logo service under the account service address: two brand marks, a
// search that answers after a pause, nothing for any other slug.
class LogoService {
public:
    LogoService() {
        server.on("GET", "/api/logo/*", [](const ReceivedRequest& r) {
            const std::string slug = r.path.substr(std::string("/api/logo/").size());
            if (slug != "acme" && slug != "acme-mail") return Reply::text(404, "no logo");
            const char* fill = slug == "acme" ? "#d33" : "#36c";
            return Reply::text(200,
                               fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" )"
                                           R"(width="64" height="64"><rect width="64" )"
                                           R"(height="64" rx="12" fill="{}"/></svg>)",
                                           fill),
                               "image/svg+xml");
        });
        server.on("GET", "/api/logo/search", [](const ReceivedRequest& r) {
            const std::string q = r.query_value("q").value_or("");
            json logos = json::array();
            if (q == "acme")
                logos = {{{"slug", "acme"}}, {{"slug", "acme-mail"}}, {{"slug", "../x"}}};
            // Long enough for the page to show that it is searching.
            return allow_origin(Reply::json(200, {{"logos", logos}}).after(1500ms), r);
        });
        answer_cross_origin(server, "/api/logo/search");
    }
    std::vector<std::string> searches() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r.path == "/api/logo/search") out.push_back(r.query_value("q").value_or(""));
        return out;
    }
    HttpServer server;
};

// A mode whose slug the service knows shows the brand mark; one it does not
// know, and the search results, fall back to the icon. The editor's search
// waits for typing to pause, says so, and picking a logo saves its slug.
TEST_F(ModesPages, BrandLogosComeFromTheLogoServiceAndFallBackToTheIcon) {
    LogoService logos;
    auto s = empty_settings();
    s.recipe_library_url = logos.server.base_url() + "/";
    for (const auto& [id, name, slug] :
         {std::tuple{"brand", "Brand", "acme"}, std::tuple{"lost", "Lost", "gone"}}) {
        config::DictationMode m;
        m.id = id;
        m.name = name;
        m.icon = "ph:envelope-simple";
        m.logo_slug = slug;
        m.logo_domain = "example.org";
        s.modes.push_back(m);
    }
    ASSERT_NO_FATAL_FAILURE(start(s));
    open("dictation");
    const std::string loaded_logo =
        "const img = document.querySelector('[data-page=dictation] [data-badge-logo=acme] img');"
        "return !!img && img.complete && img.naturalWidth > 0";
    ASSERT_TRUE(ui->wait_for(loaded_logo, 30s)) << logos.server.request_count();
    ASSERT_TRUE(ui->wait_for(
        "const b = document.querySelector('[data-page=dictation] [data-badge-logo=gone]');"
        "return !!b && !b.querySelector('img') && !!b.querySelector('svg')",
        30s));
    bool asked_size = false;
    for (const auto& r : logos.server.requests())
        asked_size |= r.path == "/api/logo/acme" && r.query_value("size") == "64";
    EXPECT_TRUE(asked_size);
    screenshots("ui-modes-logos");

    open("dictation-mode-detail", "lost");
    ASSERT_TRUE(ui->click(By::role("button", "Change mode icon")));
    // The search starts from the mode's slug, finds nothing there.
    ASSERT_TRUE(ui->find(By::text("No logos found — try another name"), 30s));
    EXPECT_EQ(logos.searches(), std::vector<std::string>{"gone"});
    ASSERT_TRUE(run("const f = document.querySelector('input[aria-label=\"Search brand logos\"]');"
                    "f.value = ''; return true;")
                    .is_boolean());
    ASSERT_TRUE(ui->type(By::label("Search brand logos"), "acme"));
    ASSERT_TRUE(ui->find(By::text("Searching…")));
    ASSERT_TRUE(ui->find(By::role("option", "acme mail"), 30s));
    // The text as typed last is searched; on a loaded machine a slow keystroke
    // may let a shorter one through first.
    const auto searched = logos.searches();
    ASSERT_GE(searched.size(), 2u);
    EXPECT_EQ(searched.front(), "gone");
    EXPECT_EQ(searched.back(), "acme");
    EXPECT_TRUE(
        ui->find_all(By::role("option", "x")).value_or(std::vector<std::string>{"x"}).empty());
    expect_named_and_tabbable("[data-page=\"dictation-mode-detail\"] .icon-picker");
    screenshots("ui-mode-logo-search");
    ASSERT_TRUE(ui->click(By::role("option", "acme")));
    ASSERT_TRUE(saved([](const json& saved) {
        for (const auto& m : saved.value("modes", json::array()))
            if (m.value("id", "") == "lost")
                return m.value("logo_slug", json()) == "acme" &&
                       m.value("logo_domain", json()).is_null();
        return false;
    })) << ui->saved_settings().value("modes", json()).dump();
    ASSERT_TRUE(
        ui->wait_for("const img = document.querySelector('.page-head [data-badge-logo=acme] img');"
                     "return !!img && img.complete && img.naturalWidth > 0",
                     30s));
}

// The mode "default" is "Plain" wherever it is named: the modes list, its
// editor, the status bar's chip and menu, and the overlay's idle pill; the
// pages call modes "modes", never "profiles".
TEST_F(ModesPages, ThePlainModeHasOneNameOnEverySurface) {
    auto settings = empty_settings();
    settings.active_mode_id = "default";
    settings.overlay_idle_behavior = config::OverlayIdleBehavior::Visible;
    ASSERT_NO_FATAL_FAILURE(start(settings));
    const std::string chip = "return document.querySelector('[data-chip=mode]')?.innerText.trim()";
    ASSERT_TRUE(ui->wait_for(chip + " === 'Plain'", 20s)) << run(chip).dump();
    EXPECT_EQ(run("return document.querySelector('[data-chip=mode]').title"),
              json("Dictation mode: Plain. Click to switch."));
    ASSERT_TRUE(ui->click(By::css("[data-chip=mode]")));
    auto items = run(
        "return Array.from(document.querySelectorAll('.status-bar [role=menuitemradio] .label'))"
        ".map((e) => e.textContent.trim())");
    ASSERT_TRUE(items.is_array() && !items.empty()) << items.dump();
    EXPECT_EQ(items[0], "Plain") << items.dump();
    ASSERT_TRUE(ui->driver().press_keys({"\xEE\x80\x8C"}));

    open("dictation");
    EXPECT_EQ(run("return document.querySelector('[data-mode-id=default] .card-title')"
                  "?.firstChild.textContent.trim()"),
              json("Plain"));
    EXPECT_EQ(run("return document.querySelector('[data-mode-id=default] .active-mark')"
                  "?.textContent.trim() ?? null"),
              json("Default mode"));
    const std::string words = "return document.querySelector('main.page').innerText";
    for (const char* other : {"Plain dictation", "Base", "profile"})
        EXPECT_EQ(run(words).get<std::string>().find(other), std::string::npos) << other;
    screenshots("ui-modes-plain-named");

    open("dictation-mode-detail", "default");
    EXPECT_EQ(run("return document.querySelector('#mode-title')?.textContent"), json("Plain mode"));
    EXPECT_EQ(run(words).get<std::string>().find("profile"), std::string::npos)
        << run(words).dump();

    auto overlay = ui->use_window("Orvel Overlay");
    ASSERT_TRUE(overlay) << overlay.error().to_string();
    ASSERT_TRUE(ui->wait_for("return !!document.querySelector('.ov-dot, .ov-mode')", 30s));
    (void)ui->click(By::css(".ov-dot"));
    auto pill = ui->wait_for(
        "return document.querySelector('.ov-mode-name')?.textContent.trim() || null", 20s);
    ASSERT_TRUE(pill);
    EXPECT_EQ(*pill, json("Plain"));
}

// A new user's list, with the built-in modes and no key for the default
// speech provider: the missing key is said once, on the Plain card that
// comes first, in the pages' own words (modes, not profiles), with its Fix.
TEST_F(ModesPages, ANewUsersListSaysEachRealProblemOnceStartingWithPlain) {
    auto settings = base_settings();
    settings.provider_keys.clear();
    ASSERT_NO_FATAL_FAILURE(start(settings));
    open("dictation");
    ASSERT_TRUE(ui->wait_for("return document.querySelectorAll('.card').length > 2", 20s));
    // The modes' health arrives after the cards.
    ASSERT_TRUE(ui->wait_for("return document.querySelector('.card-warn') !== null", 30s));
    const auto warnings =
        run("return Array.from(document.querySelectorAll('.card-warn')).map((w) => ({"
            " mode: w.closest('.card').dataset.modeId, text: w.querySelector('.warn-body')"
            ".textContent.trim(), fix: !!w.querySelector('button')}))");
    ASSERT_TRUE(warnings.is_array() && !warnings.empty()) << warnings.dump();
    EXPECT_EQ(warnings[0].value("mode", ""), "default") << warnings.dump();
    EXPECT_TRUE(warnings[0].value("fix", false)) << warnings.dump();
    std::set<std::string> texts;
    for (const auto& w : warnings) {
        EXPECT_TRUE(texts.insert(w.value("text", "")).second) << "said twice: " << w.dump();
        EXPECT_EQ(w.value("text", "").find("profile"), std::string::npos) << w.dump();
    }
    screenshots("ui-modes-new-user-warnings");
}

// The pages in French, Spanish and Arabic: the list with its cards, chips,
// warnings and restore line; a mode's editor with its languages drawer,
// context sources, rules and their test; the app picker's two views; the
// delete question; the Plain mode read with the frame's name for it. No
// phrase the English pages show is left, and in Arabic no English phrase at
// all; engine names and patterns keep their left-to-right order.
TEST_F(ModesPages, ThePagesReadInFrenchSpanishAndArabic) {
    auto settings = base_settings();
    settings.provider_keys.clear();
    settings.active_mode_id = "default";
    settings.removed_builtin_ids = {"document"};
    std::erase_if(settings.modes,
                  [](const config::DictationMode& m) { return m.id == "document"; });
    for (auto& m : settings.modes) {
        if (m.id != "coding") continue;
        m.improve_enabled = true;
        m.languages = {"en", "fr"};
        m.context.enabled = true;
        m.context.app_content_depth = config::AppContentDepth::Label;
        m.context.read_clipboard = true;
        m.auto_activate_rules = {
            {"(?i)^xterm$", config::PatternType::ProcessName, config::AutoActivateOs::Linux},
            {"(?i)github\\.com", config::PatternType::BrowserUrl, config::AutoActivateOs::Any},
        };
    }
    ASSERT_NO_FATAL_FAILURE(start(settings));
    auto xterm = ui->display().open_target("Orvel rule target");
    ASSERT_TRUE(xterm);

    // Product names, and the site a rule names.
    const std::vector<std::string> names = {"Orvel Cloud", "Apple Music", "github.com"};
    // The phrases left in each view the test opens, in the language shown.
    auto phrases = [&](const std::string& scope) {
        auto found = ui->english_phrases(scope, names);
        EXPECT_TRUE(found) << scope << ": " << found.error().to_string();
        return found ? *found : std::vector<std::string>();
    };
    auto wait_loaded = [&](const std::string& css) {
        ASSERT_TRUE(ui->find(By::css(css), 30s)) << css;
    };
    auto views = [&](const std::string& shot, std::set<std::string>& out) {
        auto add = [&](const std::vector<std::string>& list) {
            out.insert(list.begin(), list.end());
        };
        open("dictation");
        ASSERT_TRUE(ui->wait_for("return document.querySelectorAll('.card-warn').length > 0", 30s));
        add(phrases("[data-page=dictation]"));
        if (!shot.empty()) {
            ASSERT_TRUE(ui->screenshot("ui-modes-list-" + shot + ".png"));
        }

        open("dictation-mode-detail", "coding");
        if (!shot.empty()) {
            ASSERT_TRUE(ui->screenshot("ui-modes-editor-top-" + shot + ".png"));
        }
        const std::string page = "[data-page=\"dictation-mode-detail\"]";
        // The page may still draw itself again as the mode's facts arrive on
        // a loaded machine, and a click on the button it replaced opens
        // nothing: clicked again until the drawer shows.
        ASSERT_TRUE(wait_until(
            [&] {
                if (ui->find(By::css(".drawer .lang-options"), 0s)) return true;
                (void)ui->click(By::css("section[aria-labelledby=languages-title] > button.btn"));
                return bool(ui->find(By::css(".drawer .lang-options"), 5s));
            },
            60s, 200ms))
            << "the languages drawer did not open";
        ASSERT_TRUE(ui->click(By::css(".rule .buttons .btn")));
        wait_loaded(".rule [role=status]");
        add(phrases(page));
        if (!shot.empty()) {
            ASSERT_TRUE(ui->screenshot("ui-modes-editor-" + shot + ".png"));
        }
        ASSERT_TRUE(ui->click(By::css(".icon-choice")));
        wait_loaded(".icon-picker .icon-grid");
        add(phrases(".icon-picker"));
        ASSERT_TRUE(ui->click(By::css(".icon-choice")));

        ASSERT_TRUE(ui->click(By::css("section[aria-labelledby=auto-title] > button.btn")));
        wait_loaded(".picker button.app[data-title='Orvel rule target']");
        add(phrases(".picker"));
        if (!shot.empty()) {
            ASSERT_TRUE(ui->screenshot("ui-modes-picker-" + shot + ".png"));
        }
        ASSERT_TRUE(ui->click(By::css(".picker > .link")));
        wait_loaded(".picker .picker-tools");
        // The list grows while the installed apps arrive, so a pointer
        // aimed at the footer may land on an app: the box is ticked in place.
        run("document.querySelector('.picker footer input[type=checkbox]').click()");
        wait_loaded(".picker h4");
        add(phrases(".picker"));
        // Closed from the keyboard, for the same reason.
        run("document.querySelector('.picker').focus()");
        ASSERT_TRUE(ui->driver().press_keys({"\xEE\x80\x8C"}));
        ASSERT_TRUE(ui->wait_for("return !document.querySelector('.picker')"));

        ASSERT_TRUE(ui->click(By::css(".page-head .btn.danger")));
        wait_loaded("[role=alertdialog]");
        add(phrases("[role=alertdialog]"));
        ASSERT_TRUE(ui->click(By::css("[role=alertdialog] .btn:not(.primary)")));

        open("dictation-mode-detail", "default");
        add(phrases(page));
    };

    std::set<std::string> english;
    ASSERT_NO_FATAL_FAILURE(views("", english));
    ASSERT_FALSE(english.empty());

    struct Reading {
        std::string locale, page, plain, title, warning;
    };
    const std::vector<Reading> readings = {
        {"fr", "Dictée", "Simple", "Mode Simple", "La reconnaissance vocale n’est pas prête"},
        {"es", "Dictado", "Simple", "Modo Simple", "El reconocimiento de voz no está listo"},
        {"ar", "الإملاء", "عادي", "وضع عادي", "التعرف على الكلام غير جاهز"},
    };
    for (const auto& r : readings) {
        SCOPED_TRACE(r.locale);
        ASSERT_TRUE(ui->use_locale(r.locale));
        if (r.locale == "ar") theme("Dark", "dark");
        const std::string shot = r.locale == "fr" ? "fr-light" : r.locale == "ar" ? "ar-dark" : "";
        std::set<std::string> left;
        ASSERT_NO_FATAL_FAILURE(views(shot, left));
        // French and Spanish are written in Latin letters too: what must go
        // is what the English pages say.
        const auto still = still_english(r.locale, left, english);
        EXPECT_EQ(still, std::vector<std::string>()) << json(still).dump();

        EXPECT_EQ(ui->read(By::css("#mode-title")).value_or(""), r.title);
        open("dictation");
        EXPECT_EQ(ui->read(By::css("#modes-title")).value_or(""), r.page);
        EXPECT_EQ(run("return document.querySelector('[data-mode-id=default] .card-title')"
                      "?.firstChild.textContent.trim()"),
                  json(r.plain));
        EXPECT_EQ(ui->read(By::css("[data-chip=mode]")).value_or(""), r.plain);
        auto warning = ui->read(By::css("[data-mode-id=default] .warn-body"));
        ASSERT_TRUE(warning);
        EXPECT_TRUE(warning->starts_with(r.warning)) << *warning;
    }

    // Every control keeps a name and the Tab key in the right-to-left page.
    expect_named_and_tabbable("[data-page=dictation]");
    // In Arabic an engine's name and a rule's pattern read left to right.
    EXPECT_EQ(run("const b = document.querySelector('.card .chip bdi');"
                  "return b ? getComputedStyle(b).direction : null"),
              json("ltr"));
    open("dictation-mode-detail", "coding");
    EXPECT_EQ(run("const c = document.querySelector('.rule code');"
                  "return c ? getComputedStyle(c).direction : null"),
              json("ltr"));
}

}  // namespace
}  // namespace orvel::test
