// The voice commands page in the real program: a command created through the
// editor's validation, edited and deleted; a built-in one changed and reset
// (never deleted); every step read back from config.json and after a restart.
// In French, Spanish and Arabic the page, its editor and its questions read in
// that language.
#include <algorithm>

#include "page_checks.hpp"

namespace orvel::test {
namespace {

const json* command_with(const json& s, const std::string& key, const std::string& value) {
    if (!s.contains("commands")) return nullptr;
    for (const auto& c : s["commands"])
        if (c.value(key, "") == value) return &c;
    return nullptr;
}

class CommandsPage : public PageTest {
protected:
    void save_and_expect_error(const std::string& text) {
        ASSERT_TRUE(ui->click(By::role("button", "Save")));
        auto shown = ui->find(By::css("[role=dialog] [role=alert]"));
        ASSERT_TRUE(shown) << text;
        EXPECT_EQ(ui->driver().element_text(*shown).value_or(""), text);
    }
    void confirm() {
        auto yes = ui->find(By::css("[role=alertdialog] .btn.primary"));
        ASSERT_TRUE(yes);
        ASSERT_TRUE(ui->driver().click(*yes));
    }
    void editor_closed() {
        ASSERT_TRUE(ui->wait_for("return document.querySelector('[role=dialog]') === null", 20s));
    }
};

TEST_F(CommandsPage, ACommandIsValidatedCreatedEditedAndDeletedAcrossRestarts) {
    ASSERT_NO_FATAL_FAILURE(start(base_settings()));
    open("commands");
    ASSERT_TRUE(ui->find(By::css("[data-command-id=builtin-summarize]"), 20s));
    screenshots("ui-commands-list");
    expect_named_and_tabbable("[data-page=commands]");

    // The editor's checks, in their order; nothing is sent meanwhile.
    const json before = ui->saved_settings();
    ASSERT_TRUE(ui->click(By::role("button", "New Command")));
    ASSERT_TRUE(ui->find(By::role("dialog", "New command")));
    save_and_expect_error("Command name is required.");
    ASSERT_TRUE(ui->type(By::label("Name"), "Bullet Summary"));
    save_and_expect_error("Add at least one spoken trigger phrase.");
    ASSERT_TRUE(ui->type(By::label("Trigger phrases"), "Bullet It, bullet it, make bullets"));
    ASSERT_TRUE(ui->click(By::role("button", "Add")));
    choose("Action kind", "webhook");
    save_and_expect_error("Webhook URL is required.");
    EXPECT_EQ(ui->saved_settings()["commands"], before["commands"]);
    ASSERT_TRUE(ui->type(By::label("Webhook URL"), "https://hooks.example.test/bullets"));
    screenshots("ui-commands-editor");
    expect_named_and_tabbable("[role=dialog]");
    ASSERT_TRUE(ui->click(By::role("button", "Save")));
    editor_closed();
    std::string id;
    ASSERT_TRUE(saved([&](const json& s) {
        const json* c = command_with(s, "name", "Bullet Summary");
        if (!c) return false;
        id = c->value("id", "");
        return (*c)["triggers"] == json::array({"bullet it", "make bullets"}) &&
               (*c)["action"]["kind"] == "webhook" &&
               (*c)["action"]["url"] == "https://hooks.example.test/bullets" &&
               (*c)["action"]["method"] == "POST" && (*c)["enabled"] == true &&
               (*c)["is_builtin"] == false;
    })) << ui->saved_settings().value("commands", json()).dump();
    EXPECT_TRUE(id.starts_with("cmd-")) << id;

    // Edited: a new description is stored on the same command.
    ASSERT_TRUE(ui->click(By::role("button", "Edit Bullet Summary")));
    ASSERT_TRUE(ui->find(By::role("dialog", "Edit command")));
    auto description = ui->find(By::label("Description"));
    ASSERT_TRUE(description);
    run("arguments[0].select()",
        json::array({json{{"element-6066-11e4-a52e-4f735466cecf", *description}}}));
    ASSERT_TRUE(ui->driver().send_keys(*description, "Posts the bullets."));
    ASSERT_TRUE(ui->click(By::role("button", "Save")));
    editor_closed();
    ASSERT_TRUE(saved([&](const json& s) {
        const json* c = command_with(s, "id", id);
        return c && (*c)["description"] == "Posts the bullets.";
    }));

    // A built-in offers Reset, not Delete: changed, then put back.
    ASSERT_TRUE(ui->click(By::role("button", "Edit Summarize")));
    ASSERT_TRUE(ui->find(By::role("dialog", "Edit command")));
    EXPECT_TRUE(ui->shows_none(By::role("button", "Delete")));
    auto name = ui->find(By::label("Name"));
    ASSERT_TRUE(name);
    run("arguments[0].select()",
        json::array({json{{"element-6066-11e4-a52e-4f735466cecf", *name}}}));
    ASSERT_TRUE(ui->driver().send_keys(*name, "My Summary"));
    ASSERT_TRUE(ui->click(By::role("button", "Save")));
    editor_closed();
    ASSERT_TRUE(saved([](const json& s) {
        const json* c = command_with(s, "id", "builtin-summarize");
        return c && (*c)["name"] == "My Summary";
    }));

    ASSERT_TRUE(ui->restart());
    {
        const json s = ui->saved_settings();
        const json* mine = command_with(s, "id", id);
        ASSERT_TRUE(mine);
        EXPECT_EQ((*mine)["description"], "Posts the bullets.");
        EXPECT_EQ(command_with(s, "id", "builtin-summarize")->value("name", ""), "My Summary");
    }
    open("commands");
    ASSERT_TRUE(ui->find(By::role("button", "Edit My Summary"), 20s));
    ASSERT_TRUE(ui->click(By::role("button", "Edit My Summary")));
    ASSERT_TRUE(ui->click(By::role("button", "Reset to built-in")));
    confirm();
    editor_closed();
    ASSERT_TRUE(saved([](const json& s) {
        const json* c = command_with(s, "id", "builtin-summarize");
        return c && (*c)["name"] == "Summarize";
    }));

    // Deleted after confirmation.
    ASSERT_TRUE(ui->click(By::role("button", "Edit Bullet Summary")));
    ASSERT_TRUE(ui->click(By::role("button", "Delete")));
    ASSERT_TRUE(ui->find(By::text("Delete “Bullet Summary”?")));
    confirm();
    editor_closed();
    ASSERT_TRUE(saved([&](const json& s) { return command_with(s, "id", id) == nullptr; }));
    ASSERT_TRUE(ui->restart());
    const json s = ui->saved_settings();
    EXPECT_EQ(command_with(s, "id", id), nullptr);
    ASSERT_NE(command_with(s, "id", "builtin-summarize"), nullptr);
    EXPECT_EQ(command_with(s, "id", "builtin-summarize")->value("name", ""), "Summarize");
}

TEST_F(CommandsPage, SwitchesSearchAndTheEmptyState) {
    auto settings = base_settings();
    settings.provider_keys["openrouter"] = "sk-or-commands-page-000000000000";
    ASSERT_NO_FATAL_FAILURE(start(settings));
    open("commands");
    ASSERT_TRUE(ui->find(By::css("[data-command-id=builtin-summarize]"), 20s));
    // With an OpenRouter key the AI commands need nothing more.
    EXPECT_TRUE(ui->shows_none(By::text("Needs AI model")));
    EXPECT_TRUE(ui->shows_none(By::text("Attach an AI model to run AI commands")));

    ASSERT_TRUE(ui->click(By::role("switch", "Enable Summarize")));
    ASSERT_TRUE(saved([](const json& s) {
        const json* c = command_with(s, "id", "builtin-summarize");
        return c && (*c)["enabled"] == false;
    }));
    // "Undo & Scratch That" has no editor: a click switches it, and the
    // formatting setting follows.
    ASSERT_TRUE(ui->click(By::role("button", "Turn off Undo & Scratch That")));
    ASSERT_TRUE(saved([](const json& s) {
        const json* c = command_with(s, "id", "builtin-quick-edits");
        return c && (*c)["enabled"] == false && s["formatting"]["voice_commands"] == false;
    }));

    ASSERT_TRUE(ui->type(By::label("Search tools…"), "zzzz-nothing"));
    ASSERT_TRUE(ui->find(By::text("No tools match your search")));
    screenshots("ui-commands-empty");
}

// Names and spoken phrases that read the same in every language: product and
// service names, and the English phrases the shipped commands listen for.
const std::vector<std::string> kSameEverywhere = {
    "Hey Orvel", "press enter", "delete that", "scratch that", "Google Maps", "DuckDuckGo",
    "YouTube",   "Perplexity",  "GitHub",      "Google",       "Orvel",       "Webhook",
    "HTTP",      "URL",         "Bing",        "Yahoo",        "Enter"};

class CommandsPageLanguages : public CommandsPage {
protected:
    // Clicks the first visible match of a selector.
    void press(const std::string& css) { ASSERT_TRUE(ui->click(By::css(css))) << css; }
    // Sets the editor's select that offers `value` (labels differ per language).
    void pick(const std::string& value) {
        auto r =
            run("const s = [...document.querySelectorAll('[role=dialog] select')].find((x) => "
                "[...x.options].some((o) => o.value === arguments[0])); if (!s) return false; "
                "s.value = arguments[0]; s.dispatchEvent(new Event('change', {bubbles: true})); "
                "return true;",
                json::array({value}));
        ASSERT_EQ(r, json(true)) << value;
    }
    void search(const std::string& text) {
        run("const i = document.querySelector('.commands-page input[type=search]'); i.value = "
            "arguments[0]; i.dispatchEvent(new Event('input', {bubbles: true}));",
            json::array({text}));
    }
    // What the page shows in English words now, command names taken out.
    void collect(std::set<std::string>& into) {
        std::vector<std::string> allowed = kSameEverywhere;
        auto names =
            run("return [...document.querySelectorAll('.commands-page [data-user-text]')].map((e) "
                "=> e.textContent.trim()).filter((t) => t)");
        if (names.is_array())
            for (const auto& n : names) allowed.push_back(n.get<std::string>());
        // Longer names first, so a name holding another goes whole.
        std::sort(allowed.begin(), allowed.end(),
                  [](const auto& a, const auto& b) { return a.size() > b.size(); });
        auto found = ui->english_phrases("[data-page=commands]", allowed);
        ASSERT_TRUE(found) << found.error().to_string();
        into.insert(found->begin(), found->end());
    }
    void editor_open() { ASSERT_TRUE(ui->find(By::css("[role=dialog] select"), 20s)); }
    // Walks the page, its empty state, the editor in every action kind with
    // its first problem shown, and the delete and reset questions.
    void visit(std::set<std::string>& seen, const std::string& custom_id,
               const std::string& shots) {
        collect(seen);
        if (!shots.empty()) {
            run("document.querySelector('.commands-page').scrollIntoView()");
            ASSERT_TRUE(ui->screenshot("ui-commands-" + shots + ".png"));
            run("document.querySelector('#defaults-title').scrollIntoView()");
            ASSERT_TRUE(ui->screenshot("ui-commands-end-" + shots + ".png"));
        }
        search("zzzz-nothing");
        ASSERT_TRUE(ui->find(By::css("[data-empty=commands]")));
        collect(seen);
        search("");
        ASSERT_TRUE(ui->find(By::css("[data-command-id=builtin-summarize]")));

        press(".commands-page .page-head .btn.primary");
        editor_open();
        press("[role=dialog] footer .btn.primary");
        ASSERT_TRUE(ui->find(By::css("[role=dialog] [role=alert]")));
        collect(seen);
        if (!shots.empty()) {
            ASSERT_TRUE(ui->screenshot("ui-commands-editor-" + shots + ".png"));
        }
        for (const char* kind : {"search_url", "note", "key_press", "webhook", "punctuation"}) {
            pick(kind);
            collect(seen);
        }
        press("[role=dialog] header .icon-btn");
        editor_closed();

        // The delete question of the user's command, the reset question of a
        // built-in one: each read, then cancelled.
        const std::pair<std::string, std::string> questions[] = {
            {fmt::format("[data-command-id=\"{}\"] .card-main", custom_id),
             "[role=dialog] footer .btn.danger"},
            {"[data-command-id=builtin-summarize] .card-main",
             "[role=dialog] footer .btn:not(.primary):not(.danger)"},
        };
        for (const auto& [card, asks] : questions) {
            press(card);
            editor_open();
            press(asks);
            ASSERT_TRUE(ui->find(By::css("[role=alertdialog]")));
            collect(seen);
            press("[role=alertdialog] .btn:not(.primary)");
            ASSERT_TRUE(ui->wait_for("return !document.querySelector('[role=alertdialog]')"));
            press("[role=dialog] header .icon-btn");
            editor_closed();
        }
    }
    std::string read_css(const std::string& css) { return ui->read(By::css(css)).value_or(""); }
};

TEST_F(CommandsPageLanguages, ThePageAndItsEditorReadInFrenchSpanishAndArabic) {
    // No AI model (its banner and hints show) and a removed built-in (the
    // restore line shows).
    auto settings = base_settings();
    std::erase_if(settings.commands, [](const auto& c) { return c.id == "builtin-open-url"; });
    settings.removed_builtin_command_ids = {"builtin-open-url"};
    ASSERT_NO_FATAL_FAILURE(start(settings));
    const json mine = {{"id", ""},
                       {"name", "Standup Post"},
                       {"description", "Posts my standup to the team channel."},
                       {"triggers", {"post my standup"}},
                       {"action", {{"kind", "note"}, {"tag", nullptr}}}};
    auto created = ui->invoke("create_voice_command", {{"command", mine}});
    ASSERT_TRUE(created && created->contains("ok")) << (created ? created->dump() : "");
    const std::string custom_id = (*created)["ok"].value("id", "");
    open("commands");
    ASSERT_TRUE(ui->find(By::css(fmt::format("[data-command-id=\"{}\"]", custom_id)), 20s));
    ASSERT_TRUE(ui->find(By::text("1 built-in command"), 20s));

    // English first: what it shows there must not be left in another language.
    std::set<std::string> english;
    ASSERT_NO_FATAL_FAILURE(visit(english, custom_id, ""));
    ASSERT_FALSE(english.empty());

    struct Case {
        std::string locale, title, missing, empty, problem, question, cancel, shots;
    };
    const Case cases[] = {
        {"fr", "Commandes", "1 commande intégrée", "Aucun outil ne correspond à votre recherche",
         "Le nom de la commande est obligatoire.", "Supprimer « Standup Post » ?", "Annuler",
         "fr-light"},
        {"es", "Comandos", "1 comando integrado", "Ninguna herramienta coincide con tu búsqueda",
         "El nombre del comando es obligatorio.", "¿Eliminar «Standup Post»?", "Cancelar", ""},
        {"ar", "الأوامر", "1 أمر مدمج", "لا توجد أدوات تطابق بحثك", "اسم الأمر مطلوب.",
         "حذف «Standup Post»؟", "إلغاء", "ar-dark"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        ASSERT_TRUE(ui->use_locale(c.locale));
        if (c.locale == "ar") {
            ASSERT_NO_FATAL_FAILURE(theme("Dark", "dark"));
        }
        ASSERT_TRUE(ui->wait_for(
            fmt::format("return document.querySelector('#commands-title')?.textContent === '{}'",
                        c.title),
            20s))
            << read_css("#commands-title");
        EXPECT_EQ(read_css(".commands-page [data-missing] strong"), c.missing);
        // The user's own description reads as written.
        EXPECT_EQ(read_css(fmt::format("[data-command-id=\"{}\"] .card-text .hint", custom_id)),
                  "Posts my standup to the team channel.");

        std::set<std::string> seen;
        ASSERT_NO_FATAL_FAILURE(visit(seen, custom_id, c.shots));
        // Nothing Latin is left in Arabic but names and spoken phrases, and
        // nothing English as it was in French and Spanish.
        const auto left = still_english(c.locale, seen, english);
        EXPECT_EQ(left, std::vector<std::string>()) << json(left).dump();

        search("zzzz-nothing");
        EXPECT_EQ(read_css("[data-empty=commands] strong"), c.empty);
        search("");
        press(".commands-page .page-head .btn.primary");
        editor_open();
        press("[role=dialog] footer .btn.primary");
        EXPECT_EQ(read_css("[role=dialog] [role=alert]"), c.problem);
        if (c.locale == "ar") {
            // Placeholders keep their left-to-right form in the right-to-left editor.
            EXPECT_EQ(run("const b = document.querySelector('[role=dialog] .insert-placeholder'); "
                          "return b ? getComputedStyle(b).direction : null"),
                      json("ltr"));
            EXPECT_EQ(run("return getComputedStyle(document.querySelector('[role=dialog]'))"
                          ".direction"),
                      json("rtl"));
        }
        press("[role=dialog] header .icon-btn");
        editor_closed();

        // The delete question names the command as the user wrote it.
        press(fmt::format("[data-command-id=\"{}\"] .card-main", custom_id));
        editor_open();
        press("[role=dialog] footer .btn.danger");
        EXPECT_EQ(read_css("[role=alertdialog] p"), c.question);
        EXPECT_EQ(read_css("[role=alertdialog] .btn:not(.primary)"), c.cancel);
        press("[role=alertdialog] .btn:not(.primary)");
        ASSERT_TRUE(ui->wait_for("return !document.querySelector('[role=alertdialog]')"));
        press("[role=dialog] header .icon-btn");
        editor_closed();
    }
}

}  // namespace
}  // namespace orvel::test
