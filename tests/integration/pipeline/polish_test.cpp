// The polish of plain dictation against a loopback OpenAI-compatible model
// server scripted per case: what is sent, how the answer is judged, the one
// strict retry and the fallback to the speech text, and what is recorded.
#include "pipeline/polish.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app/program_state.hpp"
#include "app_state/app_state.hpp"
#include "llm/answer_checks.hpp"
#include "llm/prompt.hpp"
#include "peers/db_env.hpp"
#include "peers/llm_services.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_hooks_double.hpp"
#include "pipeline/polish_road.hpp"
#include "runtime/runtime.hpp"

namespace orvel::pipeline {
namespace {

using namespace std::chrono_literals;
using history::PolishOutcome;
using test::LlmServices;
using test::Reply;

// The spoken text has a filler and a lower-case weekday that the polished one mends, so the two
// always differ and a test can tell from the text alone whether the polish was kept or the speech
// text came back.
constexpr const char* kSpoken = "um so I think we should ship the release on friday afternoon";
constexpr const char* kPolished = "I think we should ship the release on Friday afternoon.";
// The scripted handler and the request counts share this path, so a request sent to another route
// would be missing from the counts.
constexpr const char* kChatPath = "/groq/openai/v1/chat/completions";

// Builds a chat completion with one choice. Passing "length" as the finish reason marks the answer
// as cut off at the token limit, which the polish must not accept.
Reply chat(const std::string& content, const std::string& finish = "stop") {
    return Reply::json(200, {{"id", "chatcmpl-1"},
                             {"object", "chat.completion"},
                             {"model", "stand-in-model"},
                             {"choices",
                              {{{"index", 0},
                                {"message", {{"role", "assistant"}, {"content", content}}},
                                {"finish_reason", finish}}}}});
}
Reply too_many() {
    return Reply::json(429,
                       {{"error", {{"message", "Rate limit reached"}, {"type", "rate_limit"}}}});
}

// Answers the chat route with the scripted replies in turn.
class ScriptedModel {
public:
    // The handler captures this object, so it must stay in place for as long as the server may
    // still receive requests.
    explicit ScriptedModel(LlmServices& services) : services_(services) {
        services_.server().on("POST", kChatPath, [this](const test::ReceivedRequest&) {
            // The server may answer on a thread other than the test's, so the script is only
            // touched under the lock.
            std::lock_guard lock(m_);
            // An exhausted script answers 500, so a request too many ends in an error outcome and
            // not in a hang.
            if (script_.empty()) return Reply::json(500, {{"error", {{"message", "unscripted"}}}});
            Reply r = std::move(script_.front());
            script_.pop_front();
            return r;
        });
    }
    void script(std::vector<Reply> replies) {
        std::lock_guard lock(m_);
        // Assigning replaces any replies left from an earlier script, so one case can't feed the
        // next.
        script_.assign(std::make_move_iterator(replies.begin()),
                       std::make_move_iterator(replies.end()));
    }
    // The request bodies since the last mark().
    std::vector<nlohmann::json> bodies() const {
        std::vector<nlohmann::json> out;
        const auto all = services_.requests_to(kChatPath);
        // The server's log only grows. Starting at mark_ picks out the newest requests, and
        // without a mark() it gives them all.
        for (std::size_t i = mark_; i < all.size(); ++i) out.push_back(all[i].json());
        return out;
    }
    void mark() { mark_ = services_.requests_to(kChatPath).size(); }

private:
    LlmServices& services_;
    std::mutex m_;
    std::deque<Reply> script_;
    std::size_t mark_ = 0;
};

// Without the key no usable model is found, which the no_provider row below relies on.
config::AppConfig polishing_settings(bool with_key = true) {
    auto s = config::AppConfig::default_config();
    if (with_key) s.provider_keys["groq"] = std::string(LlmServices::kGroqKey);
    return s;
}

config::DictationMode polishing_mode() {
    config::DictationMode m;
    m.id = "email";
    m.name = "Email";
    m.improve_enabled = true;
    m.ai_instructions = "Write it as a short, friendly email body.";
    // The provider must match the key set in polishing_settings(), or the mode has no model to
    // ask.
    m.language_model = config::ModeModelRef{"groq", "stand-in-model"};
    return m;
}

// One row of the decision table. A request count of 2 also means that the strict retry was used,
// and reject is the verdict on the first reply, so it is empty when that reply passed or was never
// judged.
struct Case {
    const char* name;
    std::vector<Reply> replies;
    PolishOutcome outcome;
    bool kept;
    std::string label;  // the capture's outcome label
    std::string text;   // what goes on to formatting
    std::size_t requests;
    std::optional<llm::PolishRejectReason> reject;
};

class Polish : public ::testing::Test {
protected:
    // Points the polish at the loopback server and blocks until it is done, so a test reads from
    // top to bottom. The limit can be shortened to test a time-out without a long wait.
    PolishStepResult run(PolishInput in, std::chrono::milliseconds limit = kPolishRequestLimit) {
        auto ports = polish_ports_for(services.chat_urls());
        ports.request_limit = limit;
        return runtime::block_on(run_polish(std::move(in), std::move(ports)));
    }
    PolishInput input(std::string transcript = kSpoken) {
        PolishInput in;
        in.transcript = std::move(transcript);
        in.settings = polishing_settings();
        in.mode = polishing_mode();
        return in;
    }
    // Must be declared before model, whose initialiser takes a reference to it; members are built
    // in order of declaration.
    LlmServices services;
    ScriptedModel model{services};
};

const std::string kRefusal = "I cannot help with that request.";
// Contains the whole good answer, so only the added greeting and sign-off can cause its rejection.
const std::string kInvented = std::string("Hi team,\n\n") + kPolished + "\n\nBest regards,\nAlex";

TEST_F(Polish, DecisionTableAgainstTheScriptedServer) {
    // The scripted answers are judged the way each row needs.
    ASSERT_EQ(llm::prompt::polish_reject_reason(kSpoken, kRefusal),
              llm::PolishRejectReason::chat_reply);
    ASSERT_EQ(llm::prompt::polish_reject_reason(kSpoken, kInvented),
              llm::PolishRejectReason::invented_wrapper);
    ASSERT_EQ(llm::prompt::polish_reject_reason(kSpoken, kPolished), std::nullopt);

    std::vector<Case> cases;
    // Each row starts with an empty reply list that is filled right after the push; the order of
    // those replies is the order in which the model answers.
    cases.push_back({"good answer", {}, PolishOutcome::kept, true, "success", kPolished, 1, {}});
    cases.back().replies.push_back(chat(kPolished));
    // The strict retry is for an answer that was judged and rejected. A refused request has no
    // answer to judge, so it ends after one request with the speech text.
    cases.push_back({"429", {}, PolishOutcome::error, false, "error", kSpoken, 1, {}});
    cases.back().replies.push_back(too_many());
    // An answer cut off by length is dropped before it is judged: no retry, no reject reason and
    // no scores.
    cases.push_back({"cut off", {}, PolishOutcome::truncated, false, "truncated", kSpoken, 1, {}});
    cases.back().replies.push_back(chat("I think we should", "length"));
    // The first reply is rejected as a chat reply, the strict retry returns the good text, and
    // that is kept. The label turns to "retry_success", and the record still holds the reason for
    // the first rejection.
    cases.push_back({"refusal, retry passes",
                     {},
                     PolishOutcome::kept,
                     true,
                     "retry_success",
                     kPolished,
                     2,
                     llm::PolishRejectReason::chat_reply});
    cases.back().replies.push_back(chat(kRefusal));
    cases.back().replies.push_back(chat(kPolished));
    // A second rejection ends the attempts. There is no third request, and the speech text goes
    // on.
    cases.push_back({"refusal twice",
                     {},
                     PolishOutcome::meta_fallback,
                     false,
                     "fallback_to_stt",
                     kSpoken,
                     2,
                     llm::PolishRejectReason::chat_reply});
    cases.back().replies.push_back(chat(kRefusal));
    cases.back().replies.push_back(chat(kRefusal));
    // When the retry itself fails, the outcome is that of the retry, here an error, while reject
    // still names what was wrong with the first reply.
    cases.push_back({"invented content, retry 429",
                     {},
                     PolishOutcome::error,
                     false,
                     "error",
                     kSpoken,
                     2,
                     llm::PolishRejectReason::invented_wrapper});
    cases.back().replies.push_back(chat(kInvented));
    cases.back().replies.push_back(too_many());
    cases.push_back({"invented content, retry cut off",
                     {},
                     PolishOutcome::truncated,
                     false,
                     "truncated",
                     kSpoken,
                     2,
                     llm::PolishRejectReason::invented_wrapper});
    cases.back().replies.push_back(chat(kInvented));
    cases.back().replies.push_back(chat("I think", "length"));
    // The server closes the connection without a reply. This is handled like the 429: one request,
    // an error and the speech text.
    cases.push_back({"connection lost", {}, PolishOutcome::error, false, "error", kSpoken, 1, {}});
    cases.back().replies.push_back(Reply::dropped());

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the run, so bodies() returns this row's requests and not those of the rows
        // before it.
        model.mark();
        model.script(std::move(c.replies));
        const auto done = run(input());
        ASSERT_FALSE(done.cancel_log);
        EXPECT_EQ(done.record.outcome, c.outcome);
        EXPECT_EQ(done.record.kept, c.kept);
        EXPECT_EQ(done.copies.outcome_label, c.label);
        EXPECT_EQ(done.text, c.text);
        EXPECT_EQ(done.raw_transcript, kSpoken);
        EXPECT_EQ(done.record.reject, c.reject);
        EXPECT_EQ(done.copies.retry_used, c.requests == 2);
        // A request was made: even a loopback reply under a millisecond
        // keeps a time, which the record would otherwise drop as zero.
        EXPECT_GT(done.record.llm_ms.value_or(0), 0u);
        EXPECT_EQ(done.record.provider_label, "groq");
        EXPECT_EQ(done.record.model_label, "stand-in-model");
        // Only the error outcome carries an error message; a cut-off answer or a double rejection
        // is told by the outcome alone.
        EXPECT_EQ(done.record.error.has_value(), c.outcome == PolishOutcome::error);
        const auto bodies = model.bodies();
        // Stops the test on a wrong count, since the lines below index into the list.
        ASSERT_EQ(bodies.size(), c.requests);
        // The first request carries the mode's prompt; a retry the strict one,
        // with the same user message and model.
        EXPECT_EQ(bodies[0]["messages"][0]["content"], done.copies.system_prompt);
        EXPECT_EQ(bodies[0]["messages"][1]["content"], done.copies.user_message);
        EXPECT_NE(done.copies.system_prompt.find("short, friendly email"), std::string::npos);
        if (c.requests == 2) {
            EXPECT_EQ(bodies[1]["messages"][0]["content"],
                      llm::prompt::strict_retry_system_prompt());
            EXPECT_EQ(bodies[1]["messages"][1], bodies[0]["messages"][1]);
            EXPECT_EQ(bodies[1]["model"], bodies[0]["model"]);
        }
        // Scores come from a first reply that was judged, never a cut-off one.
        EXPECT_EQ(done.record.scores.has_value(), c.requests == 2 || c.kept);
    }
}

TEST_F(Polish, RowsThatNeverAskTheModel) {
    struct Row {
        const char* name;
        std::function<void(PolishInput&)> edit;
        PolishOutcome outcome;
    };
    // Each edit changes one thing in an input that would otherwise be polished, so the outcome can
    // only come from that change.
    const std::vector<Row> rows = {
        {"improve off", [](PolishInput& in) { in.mode.improve_enabled = false; },
         PolishOutcome::off},
        {"passthrough", [](PolishInput& in) { in.passthrough = true; }, PolishOutcome::passthrough},
        {"no model", [](PolishInput& in) { in.settings = polishing_settings(false); },
         PolishOutcome::no_provider},
        // The words of a sensitive application never leave the machine.
        {"sensitive", [](PolishInput& in) { in.sensitive = true; }, PolishOutcome::off},
    };
    // Good answers stand ready for all four rows. If a row did ask the model, its polish would be
    // kept and the row would fail visibly.
    model.script({chat(kPolished), chat(kPolished), chat(kPolished), chat(kPolished)});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto in = input();
        row.edit(in);
        const auto done = run(std::move(in));
        EXPECT_EQ(done.record.outcome, row.outcome);
        EXPECT_FALSE(done.record.kept);
        EXPECT_EQ(done.text, kSpoken);
        EXPECT_FALSE(done.copies.attempted);
        EXPECT_FALSE(done.record.llm_ms);
    }
    // No mark() was set, so this covers the requests of all the rows together.
    EXPECT_TRUE(model.bodies().empty());
}

TEST_F(Polish, AModelThatDoesNotAnswerInTimeLeavesTheSpeechText) {
    // The reply comes long after the 1500 ms limit, so the limit has to end the wait.
    model.script({chat(kPolished).after(60s)});
    const auto started = std::chrono::steady_clock::now();
    const auto done = run(input(), 1500ms);
    // The bound lies far above the limit, to leave room for a slow machine, and well below the 60
    // seconds of the reply, so passing shows that the polish did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(done.record.outcome, PolishOutcome::error);
    EXPECT_EQ(done.text, kSpoken);
    ASSERT_TRUE(done.record.error);
    EXPECT_NE(done.record.error->find("did not answer within 1500 ms"), std::string::npos)
        << *done.record.error;
}

TEST_F(Polish, CancelDuringTheRequestEndsWithoutText) {
    // The late reply keeps the request open, which leaves time to cancel in the middle of it.
    model.script({chat(kPolished).after(60s)});
    auto in = input();
    runtime::CancellationToken token;
    // The token in the input and the local one stand for the same cancellation: cancelling the
    // local one later stops the running polish.
    in.token = token;
    std::thread canceller([&] {
        // Waits until the server has received the request. Cancelling earlier could end the run
        // before the polish, with the other log text.
        test::wait_until([&] { return !services.requests_to(kChatPath).empty(); }, 30s, 10ms);
        token.cancel();
    });
    const auto done = run(std::move(in));
    // Joined before the assertions, because a failing ASSERT returns from the test, and destroying
    // a thread that is still joinable ends the program.
    canceller.join();
    ASSERT_TRUE(done.cancel_log);
    EXPECT_EQ(*done.cancel_log, "Transcription cancelled by user (during polish)");
}

TEST_F(Polish, CancelBeforeThePolishSendsNothing) {
    auto in = input();
    runtime::CancellationToken token;
    // Cancelled before the run starts, so the polish stops at its first check and no reply needs
    // to be scripted.
    token.cancel();
    in.token = token;
    const auto done = run(std::move(in));
    ASSERT_TRUE(done.cancel_log);
    EXPECT_EQ(*done.cancel_log, "Transcription cancelled by user (before polish)");
    EXPECT_TRUE(model.bodies().empty());
}

TEST_F(Polish, ContextFollowsTheModeAndAChangedClipboardIsDropped) {
    // The first two runs use up two replies. The sensitive run asks nothing, so the third is
    // spare.
    model.script({chat(kPolished), chat(kPolished), chat(kPolished)});
    auto in = input();
    in.mode.context.enabled = true;
    in.mode.context.read_clipboard = true;
    in.clipboard_snapshot = "Quarterly plan";
    // Shared with the reader below, so changing the text here changes what the next run reads. The
    // added spaces and line break show that the clipboard is compared with the snapshot, and
    // passed on, after trimming.
    auto clip = std::make_shared<std::optional<std::string>>("  Quarterly plan \n");
    auto ports = polish_ports_for(services.chat_urls());
    ports.read_clipboard = [clip] { return *clip; };
    auto done = runtime::block_on(run_polish(in, ports));
    ASSERT_TRUE(done.context.clipboard_text);
    EXPECT_EQ(*done.context.clipboard_text, "Quarterly plan");
    EXPECT_EQ(done.context_sources, std::vector<std::string>{"clipboard"});
    EXPECT_EQ(done.context_label, "Context active");
    EXPECT_TRUE(done.context_ms);
    EXPECT_NE(done.copies.system_prompt.find("Quarterly plan"), std::string::npos);

    *clip = "something else";
    // The clipboard no longer matches the snapshot from the session, so its text stays out of the
    // context, and the source list and label go with it.
    done = runtime::block_on(run_polish(in, ports));
    EXPECT_FALSE(done.context.clipboard_text);
    EXPECT_TRUE(done.context_sources.empty());
    EXPECT_FALSE(done.context_label);

    // A sensitive session captures no context at all.
    *clip = "Quarterly plan";
    // The clipboard matches the snapshot again, so only the sensitive flag can be what keeps it
    // out.
    in.sensitive = true;
    done = runtime::block_on(run_polish(in, ports));
    EXPECT_FALSE(done.context.clipboard_text);
    EXPECT_FALSE(done.context_ms);
}

// The fidelity question about a kept polish never holds the insertion
// longer than its limit, and a late answer leaves the polish not checked.
TEST_F(Polish, FidelityCheckIsBoundedAndALateAnswerIsNotChecked) {
    auto s = polishing_settings();
    s.decision_features.sense_enabled = true;
    s.decision_features.fidelity = true;
    // The fidelity question goes to the decide route under this address, here the loopback account
    // service.
    s.recipe_library_url = services.account_base();
    s.account_token = std::string(LlmServices::kAccountToken);
    // The low value for meaning_preserved says the polish changed the meaning, which comes back as
    // a flag of true.
    const nlohmann::json changed = {{"meaning_preserved", {{"type", "noul"}, {"noul", 0.1}}}};
    services.set_decide_reply(changed);
    // The answer has three states: true is flagged, false is not flagged, and empty means not
    // checked.
    auto ask = [&](bool sensitive, std::chrono::milliseconds limit) {
        return runtime::block_on(
            fidelity_flag_within(s, kSpoken, kPolished, "en", sensitive, limit));
    };
    EXPECT_EQ(ask(false, 30s), std::optional<bool>(true)) << "a prompt answer counts";
    // Counted after the first question, so the same number after the sensitive call proves that
    // nothing more was sent.
    const auto asked = services.requests_to("/account/api/ai/decide").size();
    EXPECT_EQ(ask(true, 30s), std::optional<bool>(false)) << "a sensitive session asks nothing";
    EXPECT_EQ(services.requests_to("/account/api/ai/decide").size(), asked);

    // The same answer as before, only 60 seconds late, so the delay alone makes the difference.
    services.server().on("POST", "/account/api/ai/decide",
                         Reply::json(200, {{"model", "m"}, {"answers", changed}}).after(60s));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(false, 300ms), std::nullopt) << "no answer in time: not checked";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_LE(kFidelityWait, 2s) << "the wait the program allows stays short";
}

// The plain road as the program runs it: a kept polish whose fidelity answer
// comes too late is recorded as not checked, never as "not flagged".
TEST_F(Polish, ThePlainRoadRecordsALateFidelityAnswerAsNotChecked) {
    // Set up before the app state is made, so that its files land in the test's own folder.
    test::DataDirEnv data;
    app_state::AppStateParts parts;
    parts.migrate_legacy_history = false;
    parts.endpoints = std::make_shared<const app_state::ServiceEndpoints>(
        app_state::ServiceEndpoints{{}, services.chat_urls(), {}});
    auto created = app::make_app_state(nullptr, std::move(parts));
    ASSERT_TRUE(created) << created.error().message();
    const auto state = *created;

    auto settings = polishing_settings();
    auto mode = polishing_mode();
    mode.id = "stand-in-polish";  // not the built-in "email" mode
    // The request below carries settings but no mode, so the mode has to be in the list and named
    // as the active one to be used.
    settings.modes.push_back(mode);
    settings.active_mode_id = mode.id;
    settings.decision_features.sense_enabled = true;
    settings.decision_features.fidelity = true;
    settings.recipe_library_url = services.account_base();
    settings.account_token = std::string(LlmServices::kAccountToken);
    const nlohmann::json changed = {{"meaning_preserved", {{"type", "noul"}, {"noul", 0.1}}}};

    test::SessionHooksDouble hooks;
    // Builds a fresh request for each call, because the request is moved into the polish. Both
    // calls share the state and the settings.
    auto polish_once = [&] {
        pipeline::PolishRequest request;
        request.transcript = kSpoken;
        request.config = settings;
        request.language = "en";
        // With insertion off the text only comes back in the result, where the test can compare
        // it.
        request.insert_result = false;
        request.state = state;
        return runtime::block_on(polish_dictation(*state, hooks, std::move(request)));
    };

    model.script({chat(kPolished)});
    services.set_decide_reply(changed);
    auto prompt = polish_once();
    ASSERT_TRUE(prompt.trace);
    ASSERT_TRUE(prompt.trace->record.kept);
    EXPECT_EQ(prompt.trace->fidelity_flag, std::optional<bool>(true)) << "an answer in time counts";

    // The model answers as promptly as before; only the fidelity answer is late.
    model.script({chat(kPolished)});
    services.server().on("POST", "/account/api/ai/decide",
                         Reply::json(200, {{"model", "m"}, {"answers", changed}}).after(60s));
    auto late = polish_once();
    ASSERT_TRUE(late.trace);
    ASSERT_TRUE(late.trace->record.kept);
    // Empty and not false: false would claim that the polish had been checked and found faithful.
    EXPECT_EQ(late.trace->fidelity_flag, std::nullopt);
    EXPECT_EQ(late.text, kPolished) << "the insertion was not held back";
}

TEST(PolishPlan, FollowsTheModeAndTheModel) {
    auto settings = polishing_settings();
    auto mode = polishing_mode();
    mode.context.enabled = true;
    EXPECT_EQ(plan_dictation_pipeline_runtime(settings, mode),
              (DictationPipelinePlan{true, true, true, true, true}));
    // Two things change at once: the instructions hold only spaces, and the settings have no key.
    // The second and fourth flags turn false and the other three stay.
    mode.ai_instructions = "  ";
    EXPECT_EQ(plan_dictation_pipeline_runtime(polishing_settings(false), mode),
              (DictationPipelinePlan{true, false, true, false, true}));
    // With improvement off the plan equals an empty one, although the mode's context is still on
    // and the settings have a key again.
    mode.improve_enabled = false;
    EXPECT_EQ(plan_dictation_pipeline_runtime(settings, mode), DictationPipelinePlan{});
}

TEST(PolishScores, RoundedAndClampedAsTheRecordKeepsThem) {
    // Both shares are held between 0 and 1, so 1.234 becomes 1 and -0.5 becomes 0. The word counts
    // pass through unchanged.
    const auto s = polish_scores_snap(1.234f, -0.5f, 7, 2);
    EXPECT_FLOAT_EQ(s.kept, 1.0f);
    EXPECT_FLOAT_EQ(s.added, 0.0f);
    // Shares are rounded to two decimals: 0.456 gives 0.46. The comparison allows for float error,
    // as 0.46 has no exact binary form.
    EXPECT_FLOAT_EQ(polish_scores_snap(0.456f, 0.455f, 0, 0).kept, 0.46f);
    EXPECT_EQ(s.spoken_words, 7);
    EXPECT_EQ(s.added_words, 2);
}

}  // namespace
}  // namespace orvel::pipeline
