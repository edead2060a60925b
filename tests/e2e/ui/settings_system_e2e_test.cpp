// The settings tabs Privacy, Diagnostics, Advanced and About in the real
// program, in French, Spanish and Arabic: no English left on them (their
// dialogs and the app picker included), the shortcut portal and the watched
// hotkeys in words, versions and ids left to right inside the Arabic page,
// and screenshots in French light and Arabic dark.
#include <regex>
#include <set>

#include "settings_ui.hpp"

namespace orvel::test {
namespace {

// Names that stay as they are in every language: the product, the bus it
// serves, desktop and format names, and key names.
const std::vector<std::string> kNames = {"org.orvel.Voice1",
                                         "Orvel",
                                         "D-Bus",
                                         "GNOME Shell",
                                         "README",
                                         "JSON",
                                         "Markdown",
                                         "CSV",
                                         "LLM",
                                         "Opus",
                                         "FLAC",
                                         "STT",
                                         "PID",
                                         "Ctrl",
                                         "Alt",
                                         "Shift",
                                         "Meta",
                                         "Maj",
                                         "Mayús",
                                         "Méta"};

// English words a French or Spanish sentence never holds: the phrase finder
// reads any two Latin words as a phrase, so in those languages a phrase
// counts as left in English when it is one the English page showed or when
// it holds one of these.
const std::regex kEnglishWords(
    R"(\b(the|and|of|to|for|with|not|this|is|are|your|from|by|all|only|yet|be|will|its|logs?|shortcuts?|history|settings|update|available|show|open|copy|download|refresh|clear|add|remove|quit)\b)",
    std::regex::icase);

struct Tab {
    const char* id;
    // Shown once the tab read what it shows from the program.
    const char* loaded;
};
const std::vector<Tab> kSystemTabs = {
    {"privacy", "return document.querySelector('[data-section=privacy_data] select') !== null"},
    {"diagnostics",
     "return document.querySelectorAll('.facts dd').length > 0 && "
     "document.querySelector('.health li') !== null && "
     "Array.from(document.querySelectorAll('[data-section=diag_logs] p.hint'))"
     ".some((p) => /\\d$/.test(p.textContent.trim()))"},
    {"advanced", "return document.querySelector('[data-counts]') !== null"},
    {"about",
     "const v = document.querySelector('[data-version]')?.textContent ?? '';"
     "return v !== '' && !v.includes('…') && document.querySelector('[data-update-state]') !== "
     "null"},
};

class SettingsSystemTabs : public SettingsPageTest {
protected:
    // Opens a tab by its id, whatever language its name is in.
    void open_system_tab(const Tab& tab) {
        ASSERT_TRUE(ui->click(By::css(fmt::format("#settings-tab-{}", tab.id)))) << tab.id;
        ASSERT_TRUE(ui->wait_for(fmt::format(
            "return document.querySelector('[data-page=settings][data-tab={}]') !== null", tab.id)))
            << tab.id;
        ASSERT_NO_FATAL_FAILURE(open_sections());
        auto loaded = ui->wait_for(tab.loaded, 30s);
        ASSERT_TRUE(loaded) << tab.id << ": " << loaded.error().to_string() << "\n" << log_text();
    }

    void theme(const std::string& preference, const std::string& shown) {
        auto current = ui->invoke("get_settings");
        ASSERT_TRUE(current && current->contains("ok"));
        json record = (*current)["ok"];
        record["theme_preference"] = preference;
        ASSERT_TRUE(ui->invoke("save_settings", {{"newConfig", record}}));
        ASSERT_TRUE(ui->wait_for(
            fmt::format("return document.documentElement.dataset.theme === '{}'", shown)));
    }

    // The phrases of the tab's panel (or `scope`) still in English.
    std::vector<std::string> english_left(const std::string& locale,
                                          const std::set<std::string>& english_page,
                                          const std::string& scope = "#settings-panel",
                                          std::vector<std::string> allowed = {}) {
        allowed.insert(allowed.end(), kNames.begin(), kNames.end());
        auto found = ui->english_phrases(scope, allowed);
        EXPECT_TRUE(found) << found.error().to_string();
        if (!found) return {};
        std::vector<std::string> left;
        for (const auto& phrase : *found) {
            if (locale == "ar" || english_page.count(phrase) ||
                std::regex_search(phrase, kEnglishWords))
                left.push_back(phrase);
        }
        return left;
    }

    // Every text and name the tab's panel shows now.
    std::set<std::string> texts_of_panel() {
        auto all = run(R"JS(
const root = document.getElementById("settings-panel");
const out = [];
const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.textContent.trim()) out.push(n.textContent.trim());
for (const e of root.querySelectorAll("[aria-label], [title], [placeholder]"))
  for (const a of ["aria-label", "title", "placeholder"]) if (e.getAttribute(a)) out.push(e.getAttribute(a).trim());
return out;
)JS");
        std::set<std::string> out;
        for (const auto& t : all) out.insert(t.get<std::string>());
        return out;
    }

    // Clicks a control as a user does, once it is scrolled into view.
    void press(const std::string& css) {
        auto el = ui->find(By::css(css));
        ASSERT_TRUE(el) << css << ": " << el.error().to_string();
        run("arguments[0].scrollIntoView({block: 'center'}); return true",
            {json{{"element-6066-11e4-a52e-4f735466cecf", *el}}});
        auto clicked = ui->driver().click(*el);
        ASSERT_TRUE(clicked) << css << ": " << clicked.error().to_string();
    }

    void open_picker() {
        ASSERT_NO_FATAL_FAILURE(press("[data-section=privacy_data] .buttons .btn"));
        ASSERT_TRUE(ui->wait_for(
            "const p = document.querySelector('.picker');"
            "return p && p.querySelector('.app-list, p.hint:not(:empty), .error-text') !== null && "
            "!p.querySelector('.hint')?.textContent.includes('…')",
            30s))
            << log_text();
    }

    // The installed apps' names the picker lists: theirs, not ours.
    std::vector<std::string> picker_app_names() {
        std::vector<std::string> names;
        for (const auto& n :
             run("return Array.from(document.querySelectorAll('.picker [data-user-text]'))"
                 ".map(e => e.textContent.trim())"))
            names.push_back(n.get<std::string>());
        // Longest first, so a name is taken out before a part of it.
        std::sort(names.begin(), names.end(),
                  [](const auto& a, const auto& b) { return a.size() > b.size(); });
        return names;
    }
};

TEST_F(SettingsSystemTabs, PrivacyDiagnosticsAdvancedAndAboutReadInFrenchSpanishAndArabic) {
    auto settings = base_settings();
    // A modifier-only hold key, so the watched hotkeys have a row to name.
    settings.hotkey = "Ctrl+Alt";
    settings.privacy.keep_recordings = true;
    settings.privacy.sensitive_app_patterns.push_back({"(?i)^keepassxc(\\.exe)?$",
                                                       config::PatternType::ProcessName,
                                                       config::PrivacyAction::ForceLocal});
    settings.workspace_last_export_at = "2026-03-04T10:20:00Z";
    // A scheduled check found an update: About shows it with its buttons.
    settings.pending_update_version = "9.9.9";
    ASSERT_NO_FATAL_FAILURE(start(settings));

    // What each tab shows in English, to tell an English leftover from French.
    std::map<std::string, std::set<std::string>> english;
    for (const auto& tab : kSystemTabs) {
        ASSERT_NO_FATAL_FAILURE(open_system_tab(tab));
        if (std::string(tab.id) == "privacy") {
            ASSERT_NO_FATAL_FAILURE(open_picker());
        }
        english[tab.id] = texts_of_panel();
    }
    // The hotkeys the runtime watches read by their names, in English too.
    ASSERT_NO_FATAL_FAILURE(open_system_tab(kSystemTabs[1]));
    auto watch = ui->wait_for(
        "const r = Array.from(document.querySelectorAll('.health li')).map(l => l.innerText);"
        "return r.find(t => t.includes('Ctrl+Alt')) ?? null",
        20s);
    ASSERT_TRUE(watch) << log_text();
    EXPECT_NE(watch->get<std::string>().find("Hold to dictate: Ctrl+Alt"), std::string::npos)
        << watch->dump();

    struct Expect {
        const char* locale;
        const char* keep_history;
        const char* clear_all;
        const char* update;
        const char* confirm;
    };
    const Expect expects[] = {
        {"fr", "Conserver l’historique", "Effacer toutes les données",
         "Mise à jour 9.9.9 disponible !",
         "Réinitialiser toute l’application ? Tous les réglages, l’historique et les données "
         "seront supprimés."},
        {"es", "Conservar el historial", "Borrar todos los datos",
         "¡Actualización 9.9.9 disponible!",
         "¿Restablecer toda la aplicación? Se borrarán todos los ajustes, el historial y los "
         "datos."},
        {"ar", "الاحتفاظ بالسجل لمدة", "مسح كل البيانات", "التحديث 9.9.9 متاح!",
         "إعادة ضبط التطبيق كله؟ سيُحذف كل الإعدادات والسجل والبيانات."},
    };
    for (const auto& e : expects) {
        SCOPED_TRACE(e.locale);
        const std::string locale = e.locale;
        ASSERT_TRUE(ui->use_locale(locale));
        if (locale == "ar") {
            ASSERT_NO_FATAL_FAILURE(theme("Dark", "dark"));
        }
        const std::string look = locale == "ar" ? "ar-dark" : locale + "-light";

        // Privacy, with the app picker open.
        ASSERT_NO_FATAL_FAILURE(open_system_tab(kSystemTabs[0]));
        EXPECT_EQ(ui->read(By::css("[data-section=privacy_data] .field > span")).value_or(""),
                  e.keep_history);
        EXPECT_EQ(english_left(locale, english["privacy"]), std::vector<std::string>());
        ASSERT_NO_FATAL_FAILURE(open_picker());
        EXPECT_EQ(english_left(locale, english["privacy"], ".picker", picker_app_names()),
                  std::vector<std::string>());
        if (locale != "es") {
            ASSERT_TRUE(ui->screenshot("ui-settings-privacy-" + look + ".png"));
        }

        // Diagnostics: the portal's state and the watched keys in words.
        ASSERT_NO_FATAL_FAILURE(open_system_tab(kSystemTabs[1]));
        auto rows = ui->wait_for(
            "const r = Array.from(document.querySelectorAll('.health li')).map(l => l.innerText);"
            "return r.length === 4 ? r : null",
            20s);
        ASSERT_TRUE(rows) << log_text();
        const std::string portal = (*rows)[3].get<std::string>();
        EXPECT_FALSE(std::regex_search(portal, std::regex("[a-z]+_[a-z]+"))) << portal;
        EXPECT_EQ(portal.find("fallback_xrecord"), std::string::npos) << portal;
        const std::string watched = (*rows)[2].get<std::string>();
        EXPECT_EQ(watched.find("hold:"), std::string::npos) << watched;
        EXPECT_NE(watched.find("Ctrl+Alt"), std::string::npos) << watched;
        EXPECT_EQ(english_left(locale, english["diagnostics"]), std::vector<std::string>());
        if (locale != "es") {
            ASSERT_TRUE(ui->screenshot("ui-settings-diagnostics-" + look + ".png"));
        }
        // A probe's answer is the program's own text; its frame is not.
        ASSERT_NO_FATAL_FAILURE(press(".probes .card:nth-child(4) .buttons .btn:nth-child(3)"));
        ASSERT_TRUE(ui->find(By::css("[data-probe-result=done]"), 20s)) << log_text();
        EXPECT_EQ(english_left(locale, english["diagnostics"]), std::vector<std::string>());
        // Codes the program sends never show where a user reads: the speech
        // service by its name, the portal's state in words. A probe's own
        // reply is shown as it came.
        const auto codes = run(R"JS(
const out = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const el = n.parentElement;
  if (!el || !el.getClientRects().length || el.closest("[translate=no], [data-user-text]")) continue;
  if (/\bgroq\b|fallback_xrecord|cancelled_by_user|not_started/.test(n.textContent)) out.push(n.textContent.trim());
}
return out;
)JS");
        EXPECT_EQ(codes, json::array()) << codes.dump();
        if (locale == "ar") {
            EXPECT_EQ(run("const b = document.querySelector('[data-pid]');"
                          "return b ? getComputedStyle(b).direction : null"),
                      json("ltr"));
        }

        // Advanced, and the question Clear All Data asks first.
        ASSERT_NO_FATAL_FAILURE(open_system_tab(kSystemTabs[2]));
        EXPECT_EQ(english_left(locale, english["advanced"]), std::vector<std::string>());
        auto clear = ui->find(By::css("[data-section=advanced_danger] .btn.danger"));
        ASSERT_TRUE(clear);
        EXPECT_EQ(run("return arguments[0].textContent.trim()",
                      {json{{"element-6066-11e4-a52e-4f735466cecf", *clear}}}),
                  json(e.clear_all));
        if (locale != "es") {
            ASSERT_TRUE(ui->screenshot("ui-settings-advanced-" + look + ".png"));
        }
        ASSERT_NO_FATAL_FAILURE(press("[data-section=advanced_danger] .btn.danger"));
        ASSERT_TRUE(ui->find(By::role("alertdialog")));
        EXPECT_EQ(ui->read(By::css("[role=alertdialog] p")).value_or(""), e.confirm);
        EXPECT_EQ(ui->read(By::css("[role=alertdialog] button.primary")).value_or(""), e.clear_all);
        ASSERT_TRUE(ui->driver().press_keys({kEscape}));
        ASSERT_TRUE(ui->wait_for("return document.querySelector('[role=alertdialog]') === null"));
        EXPECT_TRUE(ui->saved_settings().value("onboarding_complete", false));

        // About, with the pending update.
        ASSERT_NO_FATAL_FAILURE(open_system_tab(kSystemTabs[3]));
        EXPECT_EQ(ui->read(By::css("[data-update-state]")).value_or(""), e.update);
        EXPECT_EQ(english_left(locale, english["about"]), std::vector<std::string>());
        if (locale == "ar") {
            EXPECT_EQ(run("const b = document.querySelector('[data-version] bdi');"
                          "return b ? getComputedStyle(b).direction : null"),
                      json("ltr"));
        }
        if (locale != "es") {
            ASSERT_TRUE(ui->screenshot("ui-settings-about-" + look + ".png"));
        }
    }
}

}  // namespace
}  // namespace orvel::test
