// What the program does with a transcript, row by row against a loopback
// model server scripted for that row: a configured command runs instead of
// being typed, a capture phrase makes a note, a voice edit rewrites the
// selection, a follow-up refines the open answer (streamed from the
// configured service root), and plain dictation goes on to the polish.
#include <gtest/gtest.h>

#include <mutex>

#include "../voice/recording_ports.hpp"
#include "app/program_state.hpp"
#include "app/transcript_routes.hpp"
#include "app/voice_command_ports.hpp"
#include "app_state/app_state.hpp"
#include "db/database.hpp"
#include "history/history.hpp"
#include "ipc/call.hpp"
#include "peers/db_env.hpp"
#include "peers/llm_services.hpp"
#include "peers/overlay_notice.hpp"
#include "peers/session_hooks_double.hpp"
#include "pipeline/route_plan.hpp"
#include "runtime/runtime.hpp"

namespace orvel::app {
namespace {

using namespace std::chrono_literals;
using test::LlmServices;
using test::OverlayNotice;
using test::Reply;

// Overlay events can be emitted from the runtime's side while a test reads them, so both go
// through one mutex. Each event is turned into an OverlayNotice on arrival, which lets tests
// compare its kind and fields after the event itself is gone.
class Recorder : public test::SessionHooksDouble {
public:
    void emit_overlay_event(const pipeline::OverlayEvent& e) override {
        std::lock_guard lock(m_);
        overlay_.push_back(OverlayNotice::of(e));
    }
    // Hands out a copy taken under the lock, so a test can keep iterating while more events are
    // recorded.
    std::vector<OverlayNotice> overlay() const {
        std::lock_guard lock(m_);
        return overlay_;
    }

private:
    mutable std::mutex m_;
    std::vector<OverlayNotice> overlay_;
};

// Stands in for the application's windows. It keeps the events in the order they were sent and
// does nothing else with them.
class Windows : public ipc::AppHandle {
public:
    void emit(std::string_view event, const ipc::json& payload) override {
        std::lock_guard lock(m_);
        events_.emplace_back(std::string(event), payload);
    }
    // The window label is dropped, so an event sent to one window and one sent to all look the
    // same to names().
    void emit_to(std::string_view, std::string_view event, const ipc::json& payload) override {
        emit(event, payload);
    }
    void exit(int) override {}
    std::string app_version() const override { return "test"; }
    std::shared_ptr<app_state::AppState> state() const override { return nullptr; }
    std::vector<std::string> names() const {
        std::lock_guard lock(m_);
        std::vector<std::string> out;
        for (const auto& [name, _] : events_) out.push_back(name);
        return out;
    }

private:
    mutable std::mutex m_;
    std::vector<std::pair<std::string, ipc::json>> events_;
};

config::VoiceCommandItem open_docs_command() {
    config::VoiceCommandItem c;
    c.id = "custom-open-docs";
    c.name = "Open docs";
    c.triggers = {"open the docs"};
    c.action.value = config::CommandActionSpec::OpenUrl{"https://docs.example.org/{speech}"};
    return c;
}

// Review delivery means the model's answer is kept as the open review and not typed, so a route
// through this command ends as handled but not delivered.
config::VoiceCommandItem summary_command() {
    config::VoiceCommandItem c;
    c.id = "custom-summary";
    c.name = "Summary";
    c.triggers = {"summarize"};
    c.action.value = config::CommandActionSpec::AiPrompt{"Summarize the request in one line."};
    c.delivery = config::CommandDeliveryMode::review_window;
    return c;
}

// Builds the body of a non-streamed chat completion with a single choice. Passing "length" as the
// finish reason marks an answer that stopped at the token limit, which the cut-off row needs; the
// default "stop" is a complete answer.
std::string chat_json(const std::string& content, const std::string& finish = "stop") {
    nlohmann::json j = {{"id", "chatcmpl-1"},
                        {"object", "chat.completion"},
                        {"model", "stand-in-model"},
                        {"choices",
                         {{{"index", 0},
                           {"message", {{"role", "assistant"}, {"content", content}}},
                           {"finish_reason", finish}}}}};
    return j.dump();
}

class Routes : public ::testing::Test {
protected:
    void SetUp() override {
        app_state::AppStateParts parts;
        parts.migrate_legacy_history = false;
        // The loopback addresses have to be in the parts before the state is made from them, so
        // that chat requests of the program go to the scripted server.
        auto endpoints = std::make_shared<app_state::ServiceEndpoints>();
        endpoints->chat = services.chat_urls();
        parts.endpoints = endpoints;
        auto created = app::make_app_state(&windows, std::move(parts));
        ASSERT_TRUE(created) << created.error().to_string();
        state = *created;
        settings = config::AppConfig::default_config();
        settings.provider_keys["groq"] = std::string(LlmServices::kGroqKey);
        // No built-in commands: each row names the ones it speaks.
        settings.commands.clear();
        // Both the active mode and the default one get the model, so a row reaches the loopback
        // Groq service whichever of the two the route takes its model from.
        for (auto& m : settings.modes)
            if (m.id == settings.active_mode_id || m.id == "default")
                m.language_model = config::ModeModelRef{"groq", "stand-in-model"};
    }

    // Runs one transcript through the program's routing and blocks until the outcome is there. The
    // settings are copied into the request on each call, so a test can change them between two
    // calls and the second call sees the change.
    pipeline::RoutedOutcome route(std::string transcript, pipeline::LastCapture capture = {},
                                  bool refine = false) {
        pipeline::RouteRequest r;
        r.transcript = std::move(transcript);
        r.capture = std::move(capture);
        r.config = settings;
        // Stays false in the follow-up tests too: there it is the answer left open by the earlier
        // call that makes the next transcript a refinement.
        r.refine_session = refine;
        r.stt.provider = "local";
        r.stt_ms = 120;
        r.language = "en";
        RouteNeighbours nb{ports, voice_command_services(*state)};
        return runtime::block_on(route_transcript_in_program(*state, hooks, nb, std::move(r)));
    }
    // A failed read comes back as an empty list, so the tests that expect a row assert the size
    // before they index into it.
    std::vector<history::HistoryEntry> rows() {
        auto got = history::get_history();
        return got ? *got : std::vector<history::HistoryEntry>{};
    }
    // Counts only what reached the Groq chat path, so an empty result shows that the route ended
    // without asking that model.
    std::vector<test::ReceivedRequest> chats() const {
        return services.requests_to("/groq/openai/v1/chat/completions");
    }

    // Members are built from top to bottom and destroyed in reverse. The data directory is
    // therefore in place before everything below it, and windows, whose address the state is
    // given, is still there when this fixture lets go of the state.
    test::DataDirEnv data;
    LlmServices services;
    Windows windows;
    Recorder hooks;
    test::RecordingPorts ports;
    std::shared_ptr<app_state::AppState> state;
    config::AppConfig settings;
};

// The transcript begins with a capital and the trigger does not, so the row also shows that
// matching ignores case. Opening an address needs no model, hence no chat request, and the run is
// still recorded under the "capture" mode.
TEST_F(Routes, AConfiguredCommandRunsInsteadOfBeingTyped) {
    settings.commands = {open_docs_command()};
    const auto out = route("Open the docs installation");
    EXPECT_TRUE(out.handled);
    EXPECT_TRUE(out.delivered);
    ASSERT_EQ(ports.opened.size(), 1u);
    EXPECT_EQ(ports.opened[0], "https://docs.example.org/installation");
    const auto saved = rows();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].mode, "capture");
    EXPECT_TRUE(chats().empty());
}

// The history keeps the whole spoken phrase, "new note" included, and not just the body of the
// note.
TEST_F(Routes, ACapturePhraseMakesANoteWhenNoCommandIsConfigured) {
    settings.commands.clear();
    const auto out = route("new note buy oat milk");
    EXPECT_TRUE(out.handled);
    EXPECT_TRUE(out.delivered) << ::testing::PrintToString(ports.statuses);
    ASSERT_FALSE(ports.statuses.empty());
    // Only the last status is checked, because the route may report earlier steps before the one
    // that says the note exists.
    EXPECT_NE(ports.statuses.back().find("Note created"), std::string::npos)
        << ports.statuses.back();
    const auto saved = rows();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].mode, "capture");
    EXPECT_EQ(saved[0].text, "new note buy oat milk");
}

// The first message, index 0, is left unchecked; index 1 carries the selection and the instruction
// together. The history row stores the model's rewrite and not the spoken instruction.
TEST_F(Routes, AVoiceEditSendsTheSelectionAndInstructionAndKeepsTheRewrite) {
    services.set_answer("The cat sat on the mat.");
    pipeline::LastCapture cap;
    cap.is_voice_edit = true;
    // The outer spaces are there to be trimmed: the request must hold the text between the triple
    // quotes without them.
    cap.selected_text = "  teh cat sat on teh mat  ";
    const auto out = route("fix the spelling", cap);
    EXPECT_TRUE(out.handled);
    const auto sent = chats();
    ASSERT_EQ(sent.size(), 1u);
    const auto body = sent[0].json();
    EXPECT_EQ(
        body["messages"][1]["content"],
        "Selected text:\n\"\"\"\nteh cat sat on teh mat\n\"\"\"\n\nInstruction: fix the spelling");
    const auto saved = rows();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].mode, "voice_edit");
    EXPECT_EQ(saved[0].text, "The cat sat on the mat.");
}

// Each row starts from the same valid voice edit and spoils one thing about it, so the error it
// expects can come only from that change.
TEST_F(Routes, VoiceEditRefusalsAndACutOffRewriteLeaveTheSelection) {
    struct Row {
        const char* name;
        std::function<void(pipeline::LastCapture&)> edit;
        // Empty for the rows that are refused on the capture alone. They stand first in the table,
        // before any row has scripted a reply.
        std::optional<Reply> reply;
        std::string error;
    };
    const std::vector<Row> table = {
        {"sensitive",
         [](auto& c) { c.sensitive = true; },
         {},
         "Voice editing is disabled for sensitive apps."},
        {"blank selection",
         [](auto& c) { c.selected_text = "   "; },
         {},
         "Couldn't read highlighted text in this app \u2014 try a standard text field or editor."},
        {"cut off", [](auto&) {},
         Reply::text(200, chat_json("The cat", "length"), "application/json"),
         "The rewrite was cut off, so the selection was left unchanged."},
        {"blank answer", [](auto&) {}, Reply::text(200, chat_json("  "), "application/json"),
         "The AI returned no text \u2014 try a clearer instruction."},
        {"429", [](auto&) {}, Reply::json(429, {{"error", {{"message", "Rate limit reached"}}}}),
         "Voice editing failed: "},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // The scripted reply stays on the server after the row ends, so each later row puts its
        // own in place of the previous one.
        if (row.reply) services.server().on("POST", "/groq/openai/v1/chat/completions", *row.reply);
        pipeline::LastCapture cap;
        cap.is_voice_edit = true;
        cap.selected_text = "teh cat";
        row.edit(cap);
        // The recorder keeps the notices of all rows. Comparing the count before and after makes
        // sure the error checked below is a new one and not left by the row before.
        const auto before = hooks.overlay().size();
        const auto out = route("fix it", cap);
        EXPECT_TRUE(out.handled);
        EXPECT_FALSE(out.delivered);
        const auto seen = hooks.overlay();
        ASSERT_GT(seen.size(), before);
        EXPECT_EQ(seen.back().kind, "Error");
        // A prefix is compared because the 429 row's message goes on after "Voice editing failed:
        // " with text this table does not pin.
        EXPECT_TRUE(seen.back().fields["message"].get<std::string>().starts_with(row.error))
            << seen.back().fields.dump();
    }
    EXPECT_TRUE(rows().empty()) << "nothing was replaced, nothing is recorded";
}

TEST_F(Routes, AReviewCommandOpensTheAnswerAndAFollowUpRefinesItByStreaming) {
    settings.commands = {summary_command()};
    services.set_answer("A one-line summary.");
    auto out = route("summarize the meeting notes from monday");
    EXPECT_TRUE(out.handled);
    EXPECT_FALSE(out.delivered) << "the notch keeps the answer";
    {
        // The lambda captures nothing and takes the state as a parameter, so the coroutine never
        // reaches back into the temporary closure. The review is copied while its lock is held,
        // and the lock is released before the checks.
        auto review =
            runtime::block_on([](app_state::AppState& s)
                                  -> runtime::Task<std::optional<app_state::ActiveCommandReview>> {
                auto g = co_await s.command_review.lock();
                co_return *g;
            }(*state));
        ASSERT_TRUE(review);
        EXPECT_EQ(review->answer, "A one-line summary.");
    }
    EXPECT_TRUE(state->command_notch_open->load());
    const auto names = windows.names();
    // Searched for by name, because other window events may be sent around it.
    EXPECT_NE(std::find(names.begin(), names.end(), "command-review-ready"), names.end());

    // The follow-up streams from the configured (stand-in) Groq root.
    LlmServices::StreamScript script;
    // The pieces are joined as they come, leading space included: "A shorter" and " summary." must
    // end up as "A shorter summary."
    script.pieces = {"A shorter", " summary."};
    script.gap = 40ms;
    services.set_stream(script);
    // With no command left to match, the next transcript can only be taken as a follow-up to the
    // open answer.
    settings.commands.clear();
    const auto before = chats().size();
    out = route("make it shorter");
    EXPECT_TRUE(out.handled);
    const auto sent = chats();
    // The first command already made one chat request, so the follow-up is measured against the
    // count taken just before it.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().json()["stream"], true);
    auto review = runtime::block_on(
        [](app_state::AppState& s) -> runtime::Task<std::optional<app_state::ActiveCommandReview>> {
            auto g = co_await s.command_review.lock();
            co_return *g;
        }(*state));
    ASSERT_TRUE(review);
    EXPECT_EQ(review->answer, "A shorter summary.");
    // One turn for the command's answer and one for the follow-up; a refinement adds to the
    // conversation and does not start it again.
    EXPECT_EQ(review->turns.size(), 2u);
    bool streamed = false;
    for (const auto& p : ports.progress_calls())
        if (p.progress.stage == "Streaming\u2026") streamed = true;
    EXPECT_TRUE(streamed);
}

TEST_F(Routes, ACutOffFollowUpKeepsTheOpenAnswerAndSaysSo) {
    settings.commands = {summary_command()};
    services.set_answer("First answer.");
    route("summarize the plan");
    settings.commands.clear();
    LlmServices::StreamScript script;
    // Server-sent events written out by hand. Raw strings do not read escapes, so the blank line
    // that ends each event is added as a separate "\n\n" literal. The first event leaves the
    // finish reason null and the second ends with "length", which is what marks the answer as cut
    // off.
    script.raw = std::vector<std::string>{
        R"(data: {"choices":[{"delta":{"content":"Half an"},"finish_reason":null}]})"
        "\n\n",
        R"(data: {"choices":[{"delta":{"content":" answer"},"finish_reason":"length"}]})"
        "\n\n",
        "data: [DONE]\n\n"};
    services.set_stream(script);
    route("add the dates");
    const auto seen = hooks.overlay();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().kind, "Error");
    EXPECT_EQ(seen.back().fields["message"],
              "The rewrite was cut off, so the answer was left unchanged.");
    auto review = runtime::block_on(
        [](app_state::AppState& s) -> runtime::Task<std::optional<app_state::ActiveCommandReview>> {
            auto g = co_await s.command_review.lock();
            co_return *g;
        }(*state));
    ASSERT_TRUE(review);
    // The partial "Half an answer" had already arrived when the limit was reported, and none of it
    // may replace the stored answer.
    EXPECT_EQ(review->answer, "First answer.");
}

// The same words are routed twice. With the setting on, "press enter" is taken off the text and
// becomes a flag; with it off, the text stays whole and the outcome carries a notice instead.
TEST_F(Routes, PlainDictationGoesToThePolishWithThePressEnterRequest) {
    settings.voice_capture_press_enter = true;
    auto out = route("see you tomorrow press enter");
    EXPECT_FALSE(out.handled);
    ASSERT_TRUE(out.dictation_text);
    EXPECT_EQ(*out.dictation_text, "see you tomorrow");
    EXPECT_TRUE(out.press_enter);
    EXPECT_FALSE(out.press_enter_notice);

    settings.voice_capture_press_enter = false;
    out = route("see you tomorrow press enter");
    EXPECT_FALSE(out.handled);
    EXPECT_EQ(out.dictation_text.value_or(""), "see you tomorrow press enter");
    EXPECT_FALSE(out.press_enter);
    EXPECT_TRUE(out.press_enter_notice);
    // Routing only hands the text back with handled false. It neither asks the model nor writes
    // history for plain dictation, so both must still be empty after the two calls.
    EXPECT_TRUE(chats().empty());
    EXPECT_TRUE(rows().empty());
}

TEST(RouteBranch, DecisionTable) {
    using pipeline::RouteBranch;
    struct Row {
        // Rows are filled by position, and the flags are passed to route_branch in this same
        // order, so the order must not change on one side alone.
        bool refining, command, prefix, action, edit;
        RouteBranch branch;
    };
    // Only the third row sets two flags at once: a matched command wins over a voice edit. With no
    // flag set the result is Plain.
    const std::vector<Row> rows = {
        {true, false, false, false, false, RouteBranch::Refine},
        {false, true, false, false, false, RouteBranch::Command},
        {false, true, false, false, true, RouteBranch::Command},
        {false, false, true, false, false, RouteBranch::Capture},
        {false, false, false, true, false, RouteBranch::Capture},
        {false, false, false, false, true, RouteBranch::VoiceEdit},
        {false, false, false, false, false, RouteBranch::Plain},
    };
    for (const auto& r : rows)
        EXPECT_EQ(pipeline::route_branch(r.refining, r.command, r.prefix, r.action, r.edit),
                  r.branch);
}

// "open the docs press enter" matches the trigger only after its last two words are removed, so
// the plan has to strip them before it looks for a command.
TEST(RoutePlan, TheCommandIsFoundOnceThePressEnterIsTakenOff) {
    auto settings = config::AppConfig::default_config();
    settings.voice_capture_press_enter = true;
    settings.commands.push_back(open_docs_command());
    auto plan = pipeline::plan_route("open the docs press enter", false, false, settings);
    ASSERT_TRUE(plan.matched);
    EXPECT_EQ(plan.matched->command.id, "custom-open-docs");
    EXPECT_FALSE(plan.capture_prefix) << "with commands configured no capture phrase is looked for";
}

}  // namespace
}  // namespace orvel::app
