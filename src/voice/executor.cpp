/*
 * Runs a matched voice command by cleaning its text and captured context into one
 * NormalisedCommand, then choosing a runner by the type held in the action variant. AI prompts and
 * webhooks are handed to run_ai_prompt_action and run_webhook_action, while the other kinds have a
 * small runner here. The runners reach the desktop through the ports and rely on the cleaning done
 * first: the payload is trimmed and a blank context value has become nullopt. A failure travels
 * back as a short text, a success as an outcome that tells the caller whether anything is left to
 * insert.
 */
#include "voice/executor.hpp"

#include "common/text.hpp"
#include "voice/capture.hpp"
#include "voice/command_actions.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::voice {

namespace {

using config::CommandActionSpec;
using config::VoiceCaptureSearchEngine;

// Makes blank and absent mean the same, so the runners can fall back with value_or("") and test
// only for empty. "  hi " becomes "hi"; "   " becomes nullopt.
std::optional<std::string> present(std::optional<std::string> value) {
    if (!value) return std::nullopt;
    const auto t = text::trim(*value);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// The callers here expand the template in the same expression, while the speech text and the
// context are still alive. Window content is not among the values handed over.
PlaceholderValues placeholders(std::string_view speech, const CommandContext& c) {
    return {speech, text::optional_view(c.selection), text::optional_view(c.clipboard),
            text::optional_view(c.app_name), text::optional_view(c.browser_url)};
}

// The engine matters beside the target because Web alone does not say which search site to use. It
// carries the user's setting unless the command's word names another web engine.
struct EngineChoice {
    SearchTarget target;
    VoiceCaptureSearchEngine engine;
};

// Matches the word without regard to ASCII case. "Bing" gives Web with bing even when the setting
// is yahoo; "default", an empty word or an unknown one gives Web with the setting unchanged.
EngineChoice choose_engine(std::string_view word, std::string_view trigger,
                           VoiceCaptureSearchEngine setting) {
    const std::string w = text::to_ascii_lower(word);
    if (w == "google") return {SearchTarget::Google, setting};
    if (w == "youtube") return {SearchTarget::YouTube, setting};
    if (w == "maps") return {SearchTarget::Maps, setting};
    if (w == "perplexity") return {SearchTarget::Perplexity, setting};
    if (w == "bing") return {SearchTarget::Web, VoiceCaptureSearchEngine::bing};
    if (w == "yahoo") return {SearchTarget::Web, VoiceCaptureSearchEngine::yahoo};
    if (w == "duckduckgo") return {SearchTarget::Web, VoiceCaptureSearchEngine::duckduckgo};
    // "site" names no service itself, so the trigger phrase decides: "search youtube" goes to
    // YouTube. YouTube is tested first and wins if several names occur. An empty trigger matches
    // none and falls through to the web search.
    if (w == "site") {
        const std::string t = text::to_lower(trigger);
        if (t.find("youtube") != std::string::npos) return {SearchTarget::YouTube, setting};
        if (t.find("maps") != std::string::npos) return {SearchTarget::Maps, setting};
        if (t.find("perplexity") != std::string::npos) return {SearchTarget::Perplexity, setting};
    }
    return {SearchTarget::Web, setting};
}

CommandResult failed(std::string text) {
    return std::unexpected(std::move(text));
}

// The status is shown before the message is moved into the outcome; the other order would show a
// moved-from string. run_note builds its outcome directly and so does not pass through here.
CommandResult done(CommandPorts& ports, std::string message) {
    ports.show_status(message);
    return OutcomeDone{std::move(message), std::nullopt};
}

// Spoken text wins over the selection, which serves only when nothing was said. The reference
// parameters are not copied into the coroutine frame, so the caller has to keep them alive until
// the task ends.
runtime::Task<CommandResult> run_note(CommandPorts& ports, const NormalisedCommand& in,
                                      const CommandActionSpec::Note& note) {
    std::string text = !in.payload.empty() ? in.payload : in.context.selection.value_or("");
    if (text.empty()) co_return failed("Note content is empty.");
    auto making = create_note_with_tag(ports, std::move(text), note.tag);
    auto made = co_await std::move(making);
    if (!made) co_return failed(made.error());
    co_return OutcomeDone{std::move(*made), std::nullopt};
}

// A non-blank URL template takes precedence over the engine and runs even with an empty query,
// since it may need no speech at all. Without a template a query is required, taken from the
// payload or else the selection.
CommandResult run_search(CommandPorts& ports, const NormalisedCommand& in,
                         const config::AppConfig& settings,
                         const CommandActionSpec::Search& search) {
    const std::string query = !in.payload.empty() ? in.payload : in.context.selection.value_or("");
    if (search.url_template && !text::trim(*search.url_template).empty()) {
        const std::string expanded =
            expand_command_placeholders(*search.url_template, placeholders(query, in.context));
        // Parsing comes after expansion, so the address that is checked is the one that is opened,
        // with the spoken and captured values already in it.
        auto url = parse_http_url(expanded);
        if (!url) return failed(url.error());
        if (auto opened = open_browser(ports, *url); !opened) return failed(opened.error());
        return done(ports, "Search opened: " + preview(query.empty() ? *url : query));
    }
    if (!query.empty()) {
        // A missing engine becomes "default", a word choose_engine does not know, so the user's
        // setting decides. A blank engine is trimmed to an empty word and ends the same way.
        const std::string word =
            search.engine ? std::string(text::trim(*search.engine)) : "default";
        const auto choice = choose_engine(word, in.trigger, settings.voice_capture_search_engine);
        auto url = search_url(choice.target, query, choice.engine);
        if (!url) return failed(url.error());
        if (auto opened = open_browser(ports, *url); !opened) return failed(opened.error());
        return done(ports, "Search opened: " + preview(query));
    }
    // Neither a template nor a query is left to work with. The notification depends on the
    // show_errors setting, but the failure is returned either way.
    constexpr std::string_view kHint = "Say a search phrase followed by what you want to look up.";
    if (settings.notifications.show_errors) ports.notify(std::string(kHint));
    return failed(std::string(kHint));
}

// A non-blank template replaces the payload as the address; otherwise the payload itself must
// parse as one. Unlike a search, the selection is no fallback here and can enter only through the
// template's placeholders.
CommandResult run_open_url(CommandPorts& ports, const NormalisedCommand& in,
                           const CommandActionSpec::OpenUrl& open) {
    std::string target = in.payload;
    if (open.url_template && !text::trim(*open.url_template).empty())
        target =
            expand_command_placeholders(*open.url_template, placeholders(in.payload, in.context));
    auto url = parse_http_url(target);
    if (!url) return failed(url.error());
    if (auto opened = open_browser(ports, *url); !opened) return failed(opened.error());
    return done(ports, "Link opened: " + preview(*url));
}

// The copy is awaited before the status is shown, so "Copied" appears only after copy_text has
// reported success.
runtime::Task<CommandResult> run_clipboard(CommandPorts& ports, const NormalisedCommand& in) {
    const std::string text = !in.payload.empty() ? in.payload : in.context.selection.value_or("");
    if (text.empty()) co_return failed("Say \"copy this\" followed by the text.");
    auto copying = copy_text(ports, text);
    auto copied = co_await std::move(copying);
    if (!copied) co_return failed(copied.error().message());
    co_return done(ports, "Copied: " + preview(text));
}

// Key names are compared trimmed and in lower case, so " Ctrl+Z " is an undo. Tab leaves as text
// for the caller to insert, the other known keys are pressed through the ports, and inline_edit
// presses nothing.
runtime::Task<CommandResult> run_key_press(CommandPorts& ports, const NormalisedCommand& in,
                                           const CommandActionSpec::KeyPress& key_press) {
    const std::string key = text::to_ascii_lower(text::trim(key_press.key));
    const std::string sent = in.command.name + ": sent";
    if (key == "tab") co_return OutcomeInsert{"\t", sent, std::nullopt, false};
    // Stays empty for inline_edit alone, which passes the chain below without a key and goes
    // straight to the status. Any other unlisted name returns from the last branch.
    std::optional<KeyAction> action;
    if (key == "undo" || key == "cmd+z" || key == "ctrl+z")
        action = KeyAction::Undo;
    else if (key == "enter" || key == "return")
        action = KeyAction::Return;
    else if (key == "delete" || key == "backspace")
        action = KeyAction::Backspace;
    else if (key != "inline_edit")
        // A typo in a key name must not send Return into a chat or a form.
        co_return failed("Unknown key \"" + std::string(text::trim(key_press.key)) + "\" in " +
                         in.command.name + ".");
    if (action) {
        auto pressing = press(ports, *action);
        auto pressed = co_await std::move(pressing);
        if (!pressed) co_return failed(pressed.error().message());
    }
    co_return done(ports, sent);
}

}  // namespace

// Never returns inherit_global, so a caller need not handle it: a command's own mode is returned
// first, and a default of inherit_global is turned into instant_insert.
config::CommandDeliveryMode effective_delivery(const config::VoiceCommandItem& command,
                                               const config::AppConfig& settings) {
    using D = config::CommandDeliveryMode;
    if (command.delivery != D::inherit_global) return command.delivery;
    if (settings.command_default_delivery == D::inherit_global) return D::instant_insert;
    return settings.command_default_delivery;
}

// The command, settings, context and services are taken by value so that they live in the
// coroutine frame across each suspension. The runners borrow from this frame, which is why their
// tasks are awaited here before returning.
runtime::Task<CommandResult> execute_voice_command_with_context(CommandPorts& ports,
                                                                MatchedVoiceCommand matched,
                                                                config::AppConfig settings,
                                                                CommandContext context,
                                                                CommandServices services) {
    NormalisedCommand in;
    in.context.selection = present(std::move(context.selection));
    in.context.clipboard = present(std::move(context.clipboard));
    in.context.app_name = present(std::move(context.app_name));
    in.context.window_content = present(std::move(context.window_content));
    in.context.browser_url = present(std::move(context.browser_url));
    in.context.sensitive = context.sensitive;
    // With a trigger the payload is only trimmed. An empty trigger means the framing words are
    // still in the payload, and stripping them depends on the action. This must run before the
    // trigger and the command are moved out of `matched` below.
    in.payload = !matched.trigger.empty() ? std::string(text::trim(matched.payload))
                                          : std::string(text::trim(strip_smart_intent_framing(
                                                matched.command.action, matched.payload)));
    in.trigger = std::move(matched.trigger);
    in.command = std::move(matched.command);

    // Refers into in.command, so it is taken after the move above, and `in` must stay unchanged
    // while a runner works with the action.
    const auto& action = in.command.action.value;
    if (std::holds_alternative<CommandActionSpec::AiPrompt>(action)) {
        auto run = run_ai_prompt_action(ports, in, settings, services);
        auto result = co_await std::move(run);
        co_return result;
    }
    if (std::holds_alternative<CommandActionSpec::Webhook>(action)) {
        auto run = run_webhook_action(ports, in, settings);
        auto result = co_await std::move(run);
        co_return result;
    }
    if (const auto* note = std::get_if<CommandActionSpec::Note>(&action)) {
        auto run = run_note(ports, in, *note);
        auto result = co_await std::move(run);
        co_return result;
    }
    if (const auto* search = std::get_if<CommandActionSpec::Search>(&action))
        co_return run_search(ports, in, settings, *search);
    if (const auto* open = std::get_if<CommandActionSpec::OpenUrl>(&action))
        co_return run_open_url(ports, in, *open);
    if (std::holds_alternative<CommandActionSpec::Clipboard>(action)) {
        auto run = run_clipboard(ports, in);
        auto result = co_await std::move(run);
        co_return result;
    }
    if (const auto* key_press = std::get_if<CommandActionSpec::KeyPress>(&action)) {
        auto run = run_key_press(ports, in, *key_press);
        auto result = co_await std::move(run);
        co_return result;
    }
    // Reached by an action kind that none of the tests above handles: it has no effect beyond its
    // status, such as "Focus: active" for a command named Focus.
    co_return done(ports, in.command.name + ": active");
}

}  // namespace orvel::voice
