// The language-model command (the Ask assistant among them): gathers the
// context the command may see, asks the model and delivers its answer.
#include <chrono>

#include "common/text.hpp"
#include "llm/chat_completion.hpp"
#include "llm/cloud_completion.hpp"
#include "llm/context.hpp"
#include "llm/resolution.hpp"
#include "llm/streaming.hpp"
#include "voice/command_actions.hpp"
#include "voice/web_context.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::voice {

namespace {

using config::CommandDeliveryMode;
using config::SelectionRequirement;

constexpr std::string_view kStageSearching = "Searching the web…";
constexpr std::string_view kStageGenerating = "Generating response…";
constexpr std::string_view kStageStreaming = "Streaming…";

bool contains(const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
}

// Tells whether captured window content is really just an address, such as the text of an address
// bar, in which case the page itself has to be fetched. Content that starts with a scheme counts,
// as does content equal to the known browser URL, which covers addresses shown without a scheme.
bool url_like(const std::string& content, const std::optional<std::string>& browser_url) {
    const auto t = text::trim(content);
    if (t.starts_with("http://") || t.starts_with("https://")) return true;
    return browser_url && t == text::trim(*browser_url);
}

void add_part(std::string& out, std::string_view part) {
    if (!out.empty()) out += "\n\n";
    out += part;
}

// An absent value adds no header at all, so the model is not told about context it did not get.
// The triple quotes mark where quoted material ends and the prompt's own text resumes.
void add_fenced(std::string& out, std::string_view header,
                const std::optional<std::string>& value) {
    if (!value) return;
    std::string part(header);
    part += "\n\"\"\"\n";
    part += *value;
    part += "\n\"\"\"";
    add_part(out, part);
}

}  // namespace

// Runs in a fixed order: refuse what cannot run, choose the context, build the two prompts, ask
// the model, then deliver. Each refusal or failure ends the coroutine with a message text, and the
// delivery mode is acted on only after a usable answer exists.
runtime::Task<CommandResult> run_ai_prompt_action(CommandPorts& ports, const NormalisedCommand& in,
                                                  const config::AppConfig& settings,
                                                  const CommandServices& services) {
    const auto& cmd = in.command;
    const auto& ai = std::get<config::CommandActionSpec::AiPrompt>(cmd.action.value);
    const auto& ctx = in.context;
    if (ctx.sensitive)
        co_return std::unexpected(std::string("Voice commands are disabled for sensitive apps."));

    // The keyword tests below look only at the spoken payload, not at the trigger or command name
    // that may later stand in for it. They are substring matches, so "webpage" also counts as
    // "page".
    const std::string lower = text::to_ascii_lower(in.payload);
    const bool mentions_clipboard = contains(lower, "clipboard") || contains(lower, "copied");
    bool wants_page = cmd.context.include_app || cmd.id == "builtin-explain-code" ||
                      cmd.id == "builtin-bullet-list" || cmd.id == "builtin-summarize";
    for (std::string_view w :
         {"page", "screen", "window", "browser", "article", "website", "looking at"})
        wants_page = wants_page || contains(lower, w);

    if (cmd.selection_requirement == SelectionRequirement::Required && !ctx.selection &&
        !(mentions_clipboard && ctx.clipboard))
        co_return std::unexpected(std::string(
            "Couldn't read highlighted text in this app — highlight text first and try again."));

    const auto resolved = llm::resolve_llm_for_voice_command(settings);
    if (!resolved)
        co_return std::unexpected(
            std::string("AI commands need an AI model — attach one in Engines → Cloud providers or "
                        "on your active profile."));

    // The instruction must say something even when nothing followed the trigger phrase, so it
    // falls back to the trigger and then to the command's name.
    std::string instruction = in.payload;
    if (instruction.empty()) instruction = std::string(text::trim(in.trigger));
    if (instruction.empty()) instruction = std::string(text::trim(cmd.name));

    // The context the command may see.
    std::optional<std::string> selection;
    // A selection the command is not set up to use is withheld here. The later steps test this
    // local and not ctx.selection, so a withheld selection changes neither the prompt, the cut-off
    // check nor the insert outcome.
    if (ctx.selection &&
        (cmd.context.include_selection || cmd.selection_requirement != SelectionRequirement::None))
        selection = ctx.selection;
    std::optional<std::string> page;
    if (wants_page) {
        const bool captured_is_url =
            ctx.window_content && url_like(*ctx.window_content, ctx.browser_url);
        std::optional<std::string> fetched;
        // The network is used only when the capture is missing or is merely an address. Real
        // captured text spares the request.
        if (ctx.browser_url && (!ctx.window_content || captured_is_url)) {
            auto fetch = fetch_browser_url_readable_text(*ctx.browser_url);
            auto got = co_await std::move(fetch);
            fetched = std::move(got);
        }
        // Captured text comes first, then the fetched page. When the fetch gave nothing, the
        // capture is used as it is, so the model at least sees the address.
        if (ctx.window_content && !captured_is_url)
            page = ctx.window_content;
        else if (fetched)
            page = std::move(fetched);
        else
            page = ctx.window_content;
    }
    std::optional<std::string> clipboard;
    // Asking for the clipboard by word always includes it. The command's own setting includes it
    // only when no page text is being sent, so the page takes precedence over a clipboard nobody
    // mentioned.
    if (ctx.clipboard &&
        (mentions_clipboard || (cmd.context.include_clipboard && !(wants_page && page))))
        clipboard = ctx.clipboard;
    std::optional<std::string> app_name;
    if (ctx.app_name && (cmd.context.include_app || wants_page)) app_name = ctx.app_name;
    std::optional<std::string> browser_url;
    if (ctx.browser_url && (wants_page || cmd.context.include_url || contains(lower, "website") ||
                            contains(lower, "url")))
        browser_url = ctx.browser_url;

    std::vector<std::string> sources;
    if (selection) sources.emplace_back("selection");
    if (clipboard) sources.emplace_back("clipboard");
    // The application name alone is also reported as "page", and one label covers both.
    if (page || app_name) sources.emplace_back("page");
    if (browser_url) sources.emplace_back("url");

    const CommandDeliveryMode delivery = effective_delivery(cmd, settings);
    const bool review = delivery == CommandDeliveryMode::review_window;
    // Captures by reference, so each report shows `sources` as it stands at that moment: "web"
    // appears once the search has succeeded. The callback must not outlive this coroutine's frame.
    auto progress = [&](std::string_view stage, std::optional<std::string> partial) {
        ports.command_notch_progress(CommandNotchProgress{cmd.id, cmd.name, instruction,
                                                          std::string(stage), sources,
                                                          std::move(partial), ctx.app_name});
    };

    std::optional<std::string> web;
    // The decision takes into account which context is already at hand, which is why it comes
    // after selection, clipboard and page are settled.
    if (instruction_needs_web_grounding(cmd.id, instruction, selection.has_value(),
                                        clipboard.has_value(), page.has_value())) {
        if (review) progress(kStageSearching, std::nullopt);
        auto fetch = fetch_live_web_context(services.web, instruction);
        auto got = co_await std::move(fetch);
        web = std::move(got);
        // A search that yields nothing is not an error; the command goes on without web context
        // and without the label.
        if (web) sources.emplace_back("web");
    }
    if (review) progress(kStageGenerating, std::nullopt);

    // Formatted once so that the system prompt and the user message carry the same time.
    const std::string now = llm::context::format_system_info_now();
    std::string system;
    // The command's own prompt wins even when there is a selection; the editing prompt is only the
    // default for a command without one.
    if (!text::trim(ai.system_prompt).empty()) {
        system = expand_command_placeholders(
            ai.system_prompt,
            {instruction, text::optional_view(selection), text::optional_view(clipboard),
             text::optional_view(app_name), text::optional_view(browser_url)});
        system += "\n\nCurrent local date/time: " + now +
                  ".\nYou can compute any world timezone offset from the local date/time above "
                  "(e.g. UTC+4 for Dubai/GST, UTC+0/+1 for London, UTC+9 for Tokyo).\nReturn only "
                  "the final result text without conversational filler or surrounding quotes.";
    } else if (selection) {
        system =
            "You are a text editor. The user has selected text in their document and spoken an "
            "editing instruction. Apply the instruction to the selected text exactly as described. "
            "Return ONLY the transformed text — no explanations, no surrounding quotes, no "
            "markdown formatting unless the instruction asks for it. Preserve the original "
            "formatting style (e.g. if the text uses bullet points, keep bullet points unless told "
            "otherwise).";
    } else {
        system = "You are Orvel, a concise voice assistant. Current local date/time: " + now +
                 ". Follow the speaker's instruction directly and return only the requested text "
                 "with no conversational filler or surrounding quotes.";
    }

    // Context comes first and the instruction last. The context is sent here even if the command's
    // prompt already had some of it filled in through placeholders.
    std::string user;
    add_part(user, "Current local date/time: " + now);
    add_fenced(user, "Selected text:", selection);
    add_fenced(user, "Clipboard text:", clipboard);
    if (app_name) add_part(user, "Active application: " + *app_name);
    add_fenced(user, "Active window / page content:", page);
    if (browser_url) add_part(user, "Browser URL: " + *browser_url);
    add_fenced(user, "Live web search context:", web);
    add_part(user, "Instruction: " + instruction);

    const auto [label_provider, label_model] = llm::resolved_llm_labels(*resolved);
    // Started after the context was gathered, so page and web fetches are not counted, but a
    // failed streaming attempt followed by a plain call is counted in full.
    const auto started = std::chrono::steady_clock::now();
    // A Result has to hold something, so it starts as an error. Each branch below either replaces
    // it or returns.
    Result<llm::PlainCompletion> answer = std::unexpected(Error("no answer"));
    if (const auto* cloud = std::get_if<llm::CloudLlm>(&*resolved)) {
        auto call =
            llm::complete_plain_text_orvel_cloud(cloud->base_url, cloud->credential, system, user);
        auto got = co_await std::move(call);
        answer = std::move(got);
    } else {
        const auto& model = std::get<llm::ProviderLlm>(*resolved);
        // Partial text is shown only in the review window, so other deliveries use the plain call.
        if (!review) {
            auto call = llm::complete_plain_text(services.llm, model.provider, model.api_key,
                                                 model.model, system, user);
            auto got = co_await std::move(call);
            answer = std::move(got);
        } else {
            // Checked before a request is made, so that missing settings give this message without
            // a failed streaming attempt first.
            if (text::is_blank(model.api_key) || text::is_blank(model.model))
                co_return std::unexpected(std::string("API key and model are required"));
            const std::string family = text::to_ascii_lower(model.provider);
            bool streamed = false;
            if (family == "openai" || family == "openrouter" || family == "groq") {
                // Called one at a time on the transfer's thread, at most once per 30 ms.
                llm::StreamProgress on_progress = [&progress](const std::string& so_far) {
                    if (!so_far.empty()) progress(kStageStreaming, so_far);
                };
                auto call = llm::complete_plain_text_streaming(
                    services.llm, family, model.api_key, model.model, system, user, on_progress);
                auto got = co_await std::move(call);
                // A streaming error is dropped on purpose of the fallback: `streamed` stays false
                // and the plain call below asks again. Only that second call's error can reach the
                // user.
                if (got) {
                    answer = std::move(got);
                    streamed = true;
                }
            }
            if (!streamed) {
                auto call = llm::complete_plain_text(services.llm, model.provider, model.api_key,
                                                     model.model, system, user);
                auto got = co_await std::move(call);
                answer = std::move(got);
                // Nothing was streamed on this path, so the whole answer is reported once and the
                // display still reaches the streaming stage.
                if (answer) progress(kStageStreaming, answer->text);
            }
        }
    }
    if (!answer) co_return std::unexpected(answer.error().message());

    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    // Rounded up to at least 1 ms: an answer after 0.4 ms truncates to 0 and is recorded as 1.
    const CommandLlmTiming timing{
        label_provider, label_model,
        static_cast<std::uint32_t>(std::max<long long>(1, elapsed.count()))};
    // A cut-off rewrite would replace the selection with half of it; any
    // other cut-off answer is still worth having.
    if (answer->hit_length_limit && selection)
        co_return std::unexpected(
            std::string("The rewrite was cut off, so the selection was left unchanged."));
    // Trimming comes before the empty test, so an answer of only spaces or line breaks is refused
    // and cannot replace a selection with nothing.
    const std::string text(text::trim(answer->text));
    if (text.empty())
        co_return std::unexpected(
            std::string("The AI returned no text — try a clearer instruction."));

    // Only the review and insert outcomes carry the answer onward. The clipboard mode delivers it
    // here and fails the command if copying fails, while the silent mode reports completion
    // without the text.
    switch (delivery) {
        case CommandDeliveryMode::review_window:
            co_return OutcomeReview{cmd.id, cmd.name, instruction, text, timing};
        case CommandDeliveryMode::clipboard_only: {
            auto copying = copy_text(ports, text);
            auto copied = co_await std::move(copying);
            if (!copied) co_return std::unexpected(copied.error().message());
            ports.show_status(cmd.name + ": copied");
            co_return OutcomeDone{cmd.name + ": copied", timing};
        }
        case CommandDeliveryMode::silent:
            ports.show_status(cmd.name + ": done");
            co_return OutcomeDone{cmd.name + ": done", timing};
        // Covers the remaining modes. The last value tells the receiver whether the answer was
        // made from a selection.
        default: co_return OutcomeInsert{text, cmd.name + ": done", timing, selection.has_value()};
    }
}

}  // namespace orvel::voice
