// The decide service's three question sets against loopback stand-ins: the
// requests as sent, the retries on 429 and 529, which answers count, and the
// gates that keep a request from leaving at all.
#include <gtest/gtest.h>

#include "llm/decision_policy.hpp"
#include "llm/decision_questions.hpp"
#include "log/log.hpp"
#include "peers/http_server.hpp"
#include "peers/llm_services.hpp"
#include "peers/log_capture.hpp"

namespace orvel::llm::decision {
namespace {

using namespace std::chrono_literals;

// Settings that pass every gate, so that a test can close one at a time. The address and the
// device token are padded with blanks and slashes on purpose: each test that reaches the server
// through them also shows that they are trimmed. With no account token, the device token is the
// credential.
config::AppConfig settings_for(const test::HttpServer& server) {
    auto s = config::AppConfig::default_config("2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z");
    s.decision_features.smart_auto_switch = true;
    s.recipe_library_url = "  " + server.base_url() + "//  ";
    s.account_token = std::nullopt;
    s.device_token = "  dev-token-1  ";
    return s;
}

// The reply names the model wuxel-flash-2 while requests ask for wuxel-flash. A log line with the
// longer name therefore shows that the model was read from the reply.
nlohmann::json answer(std::string choice, double confidence) {
    return {{"model", "wuxel-flash-2"},
            {"answers", {{"app_class", {{"choice", choice}, {"confidence", confidence}}}}}};
}

class AppClass : public ::testing::Test {
protected:
    // Asks about one fixed window through a transport whose pause hook notes each wait. The hook
    // is a coroutine that reads its captured pointer from the lambda object, so the transport must
    // live until block_on returns, as it does here. The notes add up over several calls in one
    // test.
    std::optional<std::string> ask(const config::AppConfig& s) {
        auto t = default_decide_transport();
        t.pause = [this](std::chrono::milliseconds d) -> runtime::Task<void> {
            pauses.push_back(d);
            // The real pause, so the stand-in sees the retries spaced out.
            const std::chrono::steady_clock::duration wait = d;
            co_await runtime::sleep_for(wait);
        };
        return runtime::block_on(classify_foreground(s, "kate", "main.cpp - Kate", t));
    }
    // Takes the window from the caller and uses the default transport, so waits are not recorded.
    std::optional<std::string> ask_about(const config::AppConfig& s, std::string app,
                                         std::string title) {
        return runtime::block_on(classify_foreground(s, std::move(app), std::move(title)));
    }
    test::HttpServer server;
    std::vector<std::chrono::milliseconds> pauses;
};

TEST_F(AppClass, RetriesTwiceOn429AndUsesTheThirdReply) {
    int calls = 0;
    server.on("POST", "/api/ai/decide", [&](const test::ReceivedRequest&) {
        ++calls;
        // The first two calls are turned away and the third is answered, which uses up the allowed
        // attempts exactly.
        if (calls <= 2) return test::Reply::text(429, "slow down");
        return test::Reply::json(200, answer("code", 0.9));
    });
    // Has to exist before the call, or the line logged during it would be missed.
    test::LogCapture logs;
    // The answer "code" is the service's word; the result is the id of the mode it maps to.
    EXPECT_EQ(ask(settings_for(server)), "coding");
    ASSERT_EQ(server.request_count(), 3u);
    // Three attempts have two gaps between them, and the second wait is twice the first.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{200ms, 400ms}));
    EXPECT_TRUE(logs.has(log::Level::Info, "orvel-decide app-class model=wuxel-flash-2"));

    // The first request, which got a 429, is looked at: it must already be complete. With no
    // account token the device token serves as the bearer and is also sent in its own header.
    const auto req = server.requests()[0];
    EXPECT_EQ(req.header("authorization"), "Bearer dev-token-1");
    EXPECT_EQ(req.header("x-orvel-device-token"), "dev-token-1");
    EXPECT_EQ(req.header("cf-aig-collect-log-payload"), "false");
    // Equality of the whole object shows that the state holds the application label and the window
    // title and nothing more.
    EXPECT_EQ(
        req.json(),
        (nlohmann::json{{"model", "wuxel-flash"},
                        {"state", {{"app_label", "kate"}, {"window_title", "main.cpp - Kate"}}},
                        {"questions",
                         {{"app_class",
                           {{"type", "choice"},
                            {"instructions", "What kind of app is in the foreground?"},
                            {"criteria",
                             {{"email", "Mail"},
                              {"code", "Code editor or terminal"},
                              {"chat", "Chat or messaging"},
                              {"browser", "Web browser"},
                              {"notes", "Notes"},
                              {"keep_current", "Anything else, or unclear"}}}}}}}}));
    // Keys go out sorted.
    EXPECT_LT(req.body.find("\"model\""), req.body.find("\"questions\""));
    EXPECT_LT(req.body.find("\"questions\""), req.body.find("\"state\""));
}

TEST_F(AppClass, AccountCredentialWinsOverTheDeviceToken) {
    server.on("POST", "/api/ai/decide", test::Reply::json(200, answer("chat", 0.8)));
    auto s = settings_for(server);
    // With both credentials set, the account token becomes the bearer, trimmed. The device token
    // does not vanish but still goes out in its own header.
    s.account_token = " acct ";
    EXPECT_EQ(ask(s), "message");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer acct");
    EXPECT_EQ(requests[0].header("x-orvel-device-token"), "dev-token-1");
}

TEST_F(AppClass, WhichRepliesYieldAMode) {
    // The attempts count all requests including the first, so 1 means that there was no retry.
    struct Case {
        test::Reply reply;
        std::optional<std::string> expect;
        std::size_t attempts;
    };
    // The confidence bound includes its own value: 0.41 gives nothing and 0.42 gives a mode.
    // "browser" and "keep_current" are offered as choices but lead to no mode, and an unknown
    // choice is ignored. Of the failures, 529 is tried three times, while a 500, a bad body and a
    // dropped connection end after one attempt.
    const Case cases[] = {
        {test::Reply::json(200, answer("code", 0.41)), std::nullopt, 1},
        {test::Reply::json(200, answer("code", 0.42)), "coding", 1},
        {test::Reply::json(200, answer("email", 0.9)), "email", 1},
        {test::Reply::json(200, answer("notes", 0.9)), "notes", 1},
        {test::Reply::json(200, answer("browser", 0.99)), std::nullopt, 1},
        {test::Reply::json(200, answer("keep_current", 0.99)), std::nullopt, 1},
        {test::Reply::json(200, answer("spreadsheet", 0.99)), std::nullopt, 1},
        {test::Reply::json(200, {{"model", "m"}, {"answers", nlohmann::json::object()}}),
         std::nullopt, 1},
        {test::Reply::text(200, "not json"), std::nullopt, 1},
        {test::Reply::text(500, "boom"), std::nullopt, 1},
        {test::Reply::text(529, "busy"), std::nullopt, 3},
        {test::Reply::dropped(), std::nullopt, 1},
    };
    for (const auto& c : cases) {
        // A new server for each case starts the request count at zero, so the expected attempts
        // can be compared directly.
        test::HttpServer fresh;
        fresh.on("POST", "/api/ai/decide", c.reply);
        auto s = settings_for(fresh);
        EXPECT_EQ(ask(s), c.expect) << c.reply.status << " " << c.reply.body;
        EXPECT_EQ(fresh.request_count(), c.attempts) << c.reply.status << " " << c.reply.body;
    }
}

TEST_F(AppClass, NoRequestWithoutSwitchAddressOrCredential) {
    // The server stands ready with an answer that would give "coding", so an empty result below
    // comes from the gates and not from the reply.
    server.on("POST", "/api/ai/decide", test::Reply::json(200, answer("code", 0.9)));
    // Each of the three copies breaks one condition and leaves the other two in order, so each
    // gate is tested by itself.
    auto off = settings_for(server);
    off.decision_features.smart_auto_switch = false;
    auto no_url = settings_for(server);
    // Not an empty string, but empty after trimming, and it must be treated the same.
    no_url.recipe_library_url = "  /  ";
    auto no_token = settings_for(server);
    no_token.device_token = "   ";
    for (const auto& s : {off, no_url, no_token}) EXPECT_EQ(ask(s), std::nullopt);
    EXPECT_EQ(server.request_count(), 0u);

    // A mode the user removed is never chosen.
    auto removed = settings_for(server);
    // The list holds ids of modes, so it names "coding" and not the answer "code". The second
    // check calls the mapping directly and shows that the refusal happens there.
    removed.removed_builtin_ids = {"coding"};
    EXPECT_EQ(ask(removed), std::nullopt);
    EXPECT_EQ(app_class_mode_id(removed, "code"), std::nullopt);
}

TEST_F(AppClass, ASensitiveApplicationIsNeverDescribedToTheService) {
    // The reply would give a mode, so a request that slipped through would show both in the result
    // and in the count.
    server.on("POST", "/api/ai/decide", test::Reply::json(200, answer("code", 0.9)));
    auto s = settings_for(server);
    // The default rule names password managers by process name.
    EXPECT_EQ(ask_about(s, "keepassxc", "Passwords.kdbx"), std::nullopt);
    // A title rule catches a window of an ordinary program.
    s.privacy.sensitive_app_patterns.push_back(
        {"Online Banking", config::PatternType::WindowTitle, config::PrivacyAction::ForceLocal});
    // The pattern matches part of the title, and the title alone is enough: the program's name is
    // an ordinary one.
    EXPECT_EQ(ask_about(s, "firefox", "My Online Banking - Firefox"), std::nullopt);
    EXPECT_EQ(server.request_count(), 0u) << "neither name nor title left the machine";

    // With detection switched off the same window is asked about.
    s.privacy.sensitive_app_detection = false;
    EXPECT_EQ(ask_about(s, "firefox", "My Online Banking - Firefox"), "coding");
    // The count goes from 0 to 1, though the title rule is still in the list: the detection switch
    // overrides the rules.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(DecidePolicy, ABaseOfOnlySlashesOrAnInsecureHostFailsTheGate) {
    auto s = config::AppConfig::default_config("2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z");
    s.account_token = " acct ";
    // Leaves the account token as the one credential, so the bearer below can come from nowhere
    // else.
    s.device_token = std::nullopt;
    // The first four are empty once trimmed, and the last is plain http to another host. The gate
    // must refuse an empty base by itself, because the endpoint helper would put the service's
    // default address in its place.
    for (const char* base : {"///", "  //  ", "", " ", "http://example.com/"}) {
        s.recipe_library_url = base;
        EXPECT_FALSE(endpoint_and_auth_if_allowed(s, false, "en")) << '"' << base << '"';
    }
    s.recipe_library_url = " https://account.example// ";
    // The language may carry a region: "en_US" passes as English, while "de" below is refused.
    auto target = endpoint_and_auth_if_allowed(s, false, "en_US");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->endpoint, "https://account.example/api/ai/decide");
    EXPECT_EQ(target->bearer, "acct");
    // A missing device token arrives as an empty string, so code that builds the headers has to
    // test for empty.
    EXPECT_EQ(target->device_token, "");
    // The same settings passed just above, so the sensitive flag alone makes the difference.
    EXPECT_FALSE(endpoint_and_auth_if_allowed(s, true, "en")) << "sensitive foreground";
    EXPECT_FALSE(endpoint_and_auth_if_allowed(s, false, "de"));
    // The endpoint helper alone still falls back to the service's own base.
    EXPECT_EQ(decision_endpoint(" // "), "https://orvel.com/api/ai/decide");
    EXPECT_EQ(decision_endpoint(" https://a.example/// "), "https://a.example/api/ai/decide");
}

// ---- post_json_timeout ------------------------------------------------------

class DecideTransportTest : public ::testing::Test {
protected:
    // Builds a new transport with the recording pause for each post. It holds a pointer to the
    // fixture and so must not be kept beyond the test.
    DecideTransport transport() {
        auto t = default_decide_transport();
        t.pause = [this](std::chrono::milliseconds d) -> runtime::Task<void> {
            pauses.push_back(d);
            const std::chrono::steady_clock::duration wait = d;
            co_await runtime::sleep_for(wait);
        };
        return t;
    }
    // Goes past the settings and their gates to the transport itself. Here a failure comes back
    // with its error text, whereas the classification above gives just an empty result.
    Result<std::string> post(std::chrono::milliseconds timeout = kDecideAttemptTimeout) {
        DecideTarget target{server.url("/api/ai/decide"), "bearer-1", "dev-1"};
        nlohmann::json body = {{"model", "wuxel-flash"}, {"questions", nlohmann::json::object()}};
        return runtime::block_on(post_json_timeout(transport(), target, body, timeout));
    }
    test::HttpServer server;
    std::vector<std::chrono::milliseconds> pauses;
};

TEST_F(DecideTransportTest, A429ThenA200GivesTheBodyAfterOneShortWait) {
    int calls = 0;
    server.on("POST", "/api/ai/decide", [&](const test::ReceivedRequest&) {
        // The counter goes up before the comparison, so the first request is number 1 and gets the
        // 429.
        return ++calls == 1 ? test::Reply::text(429, "later")
                            : test::Reply::text(200, "{\"ok\":1}");
    });
    auto reply = post();
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(*reply, "{\"ok\":1}");
    // One failed attempt costs one wait, the first of the series. No wait follows the successful
    // reply.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{200ms}));
    const auto req = server.requests().at(0);
    EXPECT_EQ(req.header("authorization"), "Bearer bearer-1");
    EXPECT_EQ(req.header("x-orvel-device-token"), "dev-1");
    EXPECT_EQ(req.header("cf-aig-collect-log-payload"), "false");
    EXPECT_EQ(req.header("content-type"), "application/json");
}

TEST_F(DecideTransportTest, StatusFailuresNameTheCodeAndItsPhrase) {
    server.on("POST", "/api/ai/decide", test::Reply::text(529, "overloaded"));
    auto busy = post();
    ASSERT_FALSE(busy);
    // 529 has no standard phrase, so the message carries a placeholder where 500 has "Internal
    // Server Error". Log lines are built from this text, so its exact form matters.
    EXPECT_EQ(busy.error().message(), "decide status 529 <unknown status code>");
    EXPECT_EQ(server.request_count(), 3u);
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{200ms, 400ms}));

    // The recorded waits add up over posts. Without clearing them, the two from the 529 case would
    // make the last check fail.
    pauses.clear();
    server.on("POST", "/api/ai/decide", test::Reply::text(500, "boom"));
    auto broken = post();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "decide status 500 Internal Server Error");
    EXPECT_TRUE(pauses.empty());
}

TEST_F(DecideTransportTest, ATimeOutEndsAtOnceWithoutASecondAttempt) {
    // The reply comes long after the limit of 300 ms passed below, so the call must end by its own
    // time limit.
    server.on("POST", "/api/ai/decide", test::Reply::text(200, "late").after(10s));
    auto reply = post(300ms);
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().message().find("timed out"), std::string::npos)
        << reply.error().message();
    // A time-out is not among the failures that are retried: a second request would make the user
    // wait for the limit again.
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_TRUE(pauses.empty());
}

// ---- parse_response ----------------------------------------------------------

TEST(DecideReplies, EachAnswerFormIsReadOrSkipped) {
    // The entries cover the accepted forms and the ones to leave out. "d" has an unknown type, "f"
    // has no number and "h" is a bare text, so these three are skipped without failing the reply
    // as a whole.
    auto parsed = parse_response(R"({"answers": {
        "a": {"type": "noul", "noul": 1},
        "b": {"choice": "code"},
        "c": 0.3,
        "d": {"type": "other", "noul": 0.9},
        "e": {"type": "choice"},
        "f": {"type": "noul"},
        "g": {"noul": 7.5},
        "h": "text",
        "i": {"choice": "chat", "confidence": 0.5}
    }})");
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->model, "unknown");
    // The integer 1 becomes 1.0, a bare number such as 0.3 is accepted without an object, and an
    // entry without a type is recognised by its field. Values are not clamped, so 7.5 stays 7.5.
    EXPECT_EQ(parsed->noul, (std::map<std::string, double>{{"a", 1.0}, {"c", 0.3}, {"g", 7.5}}));
    // A choice without a confidence gets 0.85. "e" states its type but no choice and is kept with
    // an empty one, so a caller has to cope with an empty choice.
    EXPECT_EQ(parsed->choice, (std::map<std::string, ChoiceAnswer>{
                                  {"b", {"code", 0.85}}, {"e", {"", 0.85}}, {"i", {"chat", 0.5}}}));

    // The answers must be an object: a missing field and a list give the same error.
    EXPECT_EQ(parse_response(R"({"model": "m"})").error().message(), "missing answers");
    EXPECT_EQ(parse_response(R"({"answers": []})").error().message(), "missing answers");
    // An object without entries is a valid reply with nothing in it. A model that is not a string
    // is named "unknown", like a missing one.
    auto empty = parse_response(R"({"model": 5, "answers": {}})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->model, "unknown");
    EXPECT_TRUE(empty->noul.empty() && empty->choice.empty());
    EXPECT_FALSE(parse_response("{not json"));
}

// ---- the clean take and the polish check --------------------------------------

config::AppConfig polishing_settings(const test::LlmServices& services) {
    // Opens the gates of both the clean take and the polish check. Polishing needs an active mode
    // with improvement enabled, a language model and a key for that model's provider; without
    // these there is no polish to skip, and a take is not reported as clean.
    auto s = config::AppConfig::default_config("2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z");
    s.active_mode_id = "default";
    // Taken by reference, so the change reaches the settings and not a copy. The id must be that
    // of the active mode set above.
    for (auto& m : s.modes) {
        if (m.id == "default") {
            m.improve_enabled = true;
            m.language_model = {"groq", "llama-3.1-8b-instant"};
        }
    }
    // The provider id must match the one in the language model, or the key would not be found for
    // it.
    s.provider_keys = {{"groq", "gk-1"}};
    s.decision_features.sense_enabled = true;
    s.decision_features.passthrough = true;
    s.decision_features.fidelity = true;
    s.recipe_library_url = services.account_base();
    s.account_token = std::string(test::LlmServices::kAccountToken);
    return s;
}

// Builds the answers object from pairs of id and value: {"has_filler", 0.59} becomes an entry
// has_filler with type "noul" and the value 0.59. Questions left out of the list stay unanswered,
// which some tests rely on.
nlohmann::json noul_answers(std::initializer_list<std::pair<const char*, double>> values) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [id, p] : values) out[id] = {{"type", "noul"}, {"noul", p}};
    return out;
}

class CleanTake : public ::testing::Test {
protected:
    // The application name is fixed, and the last argument is the has_selection value that appears
    // in the request's state.
    PostSttOutcome take(const config::AppConfig& s, std::string transcript,
                        std::string language = "en", bool sensitive = false) {
        return runtime::block_on(post_stt_commands(s, std::move(transcript), std::string("Kate"),
                                                   std::move(language), sensitive, true));
    }
    test::LlmServices services;
};

TEST_F(CleanTake, ALocallyCleanSentenceNeedsNoRequest) {
    auto s = polishing_settings(services);
    s.recipe_library_url = "";  // nothing could be asked anyway
    // A capital at the start, a full stop at the end and no filler: this much is settled without
    // the service.
    EXPECT_TRUE(take(s, "Send the report by Friday.").clean);
    EXPECT_TRUE(take(s, "Bring an umbrella.").clean) << "umbrella is not um";
    EXPECT_TRUE(take(s, "I'm done.", "fr").clean) << "whatever the language";
    // The filler is found although a comma follows it, and the sentence is otherwise well formed.
    EXPECT_FALSE(take(s, "Um, send it.").clean);
    // Neither well formed nor free of filler, and with no address there is nobody to ask, so the
    // take is not clean.
    EXPECT_FALSE(take(s, "send it you know").clean);
    EXPECT_EQ(services.server().request_count(), 0u);
}

TEST_F(CleanTake, TheServiceDecidesWhatTheLocalLookCannot) {
    auto s = polishing_settings(services);
    // 0.59 lies just under the bound of 0.6 that is tested further down. The high value for
    // needs_structure must not matter.
    services.set_decide_reply(noul_answers(
        {{"has_filler", 0.59}, {"has_self_correction", 0.2}, {"needs_structure", 0.99}}));
    test::LogCapture logs;
    // Without a capital and a full stop the local look cannot call this clean, which is what
    // brings the service in.
    EXPECT_TRUE(take(s, "send the report by friday").clean);
    EXPECT_TRUE(logs.has(log::Level::Info, "orvel-decide post-stt model=wuxel-flash-2"));
    const auto sent = services.requests_to("/account/api/ai/decide").at(0).json();
    EXPECT_EQ(sent["model"], "wuxel-flash");
    EXPECT_EQ(sent["state"], (nlohmann::json{{"app_label", "Kate"},
                                             {"has_selection", true},
                                             {"transcript", "send the report by friday"}}));
    EXPECT_EQ(sent["questions"]["has_filler"]["criteria"],
              (nlohmann::json{{"true", "Contains filler words"}, {"false", "No filler"}}));
    // All three questions are asked, even though the answer about structure does not decide the
    // result.
    EXPECT_EQ(sent["questions"].size(), 3u);

    services.set_decide_reply(noul_answers({{"has_filler", 0.1}}));
    EXPECT_FALSE(take(s, "send the report by friday").clean) << "a missing answer counts as yes";
    // Exactly 0.6 already counts as a yes, so together with the 0.59 above this fixes the bound
    // from both sides.
    services.set_decide_reply(noul_answers({{"has_filler", 0.6}, {"has_self_correction", 0.1}}));
    EXPECT_FALSE(take(s, "send the report by friday").clean);
}

TEST_F(CleanTake, LongTakesSwitchesLanguageAndFailuresGiveNoCleanTake) {
    auto s = polishing_settings(services);
    // The values are whole numbers here, and the favourable reply stays set, so the refusals below
    // cannot come from the answers.
    services.set_decide_reply(noul_answers({{"has_filler", 0}, {"has_self_correction", 0}}));
    std::string words;
    for (int i = 0; i < 45; ++i) words += "word ";
    EXPECT_TRUE(take(s, words).clean) << "45 words may be asked about";
    // Taken after the one take that may ask. The comparison further down shows that none of the
    // refused takes sent a request.
    const std::size_t asked = services.server().request_count();
    // The text ends with a blank, so "more" is a word of its own and makes 46, one over the limit.
    EXPECT_FALSE(take(s, words + "more").clean);
    // The words lack a capital and a full stop, so the local look cannot settle them, and the
    // language keeps the service from being asked.
    EXPECT_FALSE(take(s, "send it", "de").clean);
    EXPECT_FALSE(take(s, "send it", "en", /*sensitive=*/true).clean);
    auto off = s;
    off.decision_features.passthrough = false;
    EXPECT_FALSE(take(off, "Send it.").clean) << "the switch comes before the local look";
    auto no_polish = s;
    no_polish.provider_keys.clear();
    EXPECT_FALSE(take(no_polish, "Send it.").clean) << "no model: nothing to skip";
    EXPECT_EQ(services.server().request_count(), asked);

    test::LogCapture logs;
    // From here on requests do go out. A failure must not stop the dictation: the take is simply
    // not clean, and a warning says why.
    services.server().on("POST", "/account/api/ai/decide", test::Reply::text(500, "down"));
    EXPECT_FALSE(take(s, "send it").clean);
    EXPECT_TRUE(logs.has(log::Level::Warn,
                         "orvel-decide request failed: decide status 500 Internal Server Error"));
    // Valid JSON, but a list, so the error is the parser's message about missing answers and not
    // one about the syntax.
    services.server().on("POST", "/account/api/ai/decide", test::Reply::text(200, "[1]"));
    EXPECT_FALSE(take(s, "send it").clean);
    EXPECT_TRUE(logs.has(log::Level::Warn, "orvel-decide parse failed: missing answers"));
}

TEST_F(CleanTake, ThePolishCheckFlagsDroppedContentOrChangedMeaning) {
    auto s = polishing_settings(services);
    // Sets the reply first and then runs the check, so each call below is judged by its own
    // answers.
    auto flagged = [&](nlohmann::json answers) {
        services.set_decide_reply(std::move(answers));
        return runtime::block_on(fidelity_flagged(s, "meet at nine", "meet at ten", "en", false));
    };
    // Added content alone is not flagged, however sure the answer is. The unanswered questions do
    // not flag either, the reverse of the clean take, where a missing answer counts against it.
    EXPECT_FALSE(flagged(noul_answers({{"added_substance", 0.99}})));
    // This question points the other way: a low value for meaning_preserved is the bad sign,
    // whereas dropped_substance flags with a high one.
    EXPECT_TRUE(flagged(noul_answers({{"meaning_preserved", 0.2}})));
    EXPECT_TRUE(flagged(noul_answers({{"dropped_substance", 0.6}})));
    EXPECT_FALSE(flagged(nlohmann::json::object()));
    const auto sent = services.requests_to("/account/api/ai/decide").back().json();
    EXPECT_EQ(sent["state"],
              (nlohmann::json{{"original", "meet at nine"}, {"polished", "meet at ten"}}));

    const std::size_t asked = services.server().request_count();
    auto off = s;
    off.decision_features.fidelity = false;
    EXPECT_FALSE(runtime::block_on(fidelity_flagged(off, "a", "b", "en", false)));
    EXPECT_FALSE(runtime::block_on(fidelity_flagged(s, "a", "b", "en", true)));
    // The last reply set was empty and would give false in any case, so the unchanged count is
    // what shows that the switch and the sensitive flag stopped the request.
    EXPECT_EQ(services.server().request_count(), asked);
}

}  // namespace
}  // namespace orvel::llm::decision
