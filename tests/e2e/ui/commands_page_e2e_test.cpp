// The voice commands page in the real program: a command created through the
// editor's validation, edited and deleted; a built-in one changed and reset
// (never deleted); every step read back from config.json and after a restart.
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

}  // namespace
}  // namespace orvel::test
