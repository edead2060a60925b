// The webhook action against a loopback HTTP server: the request it sends
// (method, query or JSON body, headers, gated context) and what it makes of
// the reply.
#include <gtest/gtest.h>

#include "peers/http_server.hpp"
#include "peers/log_capture.hpp"
#include "recording_ports.hpp"
#include "voice/executor.hpp"

namespace orvel::voice {
namespace {

using config::CommandActionSpec;
using config::CommandDeliveryMode;
using test::HttpServer;
using test::Reply;

// The server answers only what a test registers, and the ports record what the command does with
// the reply.
class Webhook : public ::testing::Test {
protected:
    // The payload is left empty, so a test that needs speech sets it on the result. The delivery
    // is set to insertion, so the default in the settings plays no part unless a test asks for it.
    MatchedVoiceCommand hook(std::string url, std::string method = "",
                             config::json::StringMap headers = {}) {
        MatchedVoiceCommand m;
        m.command.id = "hook-1";
        m.command.name = "Hook";
        m.command.triggers = {"send"};
        m.command.delivery = CommandDeliveryMode::instant_insert;
        m.command.action = {
            CommandActionSpec::Webhook{std::move(url), std::move(method), std::move(headers)}};
        m.trigger = "send";
        return m;
    }
    CommandResult run(MatchedVoiceCommand m, CommandContext ctx = {}) {
        return runtime::block_on(
            execute_voice_command_with_context(ports, std::move(m), settings, std::move(ctx)));
    }
    HttpServer server;
    test::RecordingPorts ports;
    config::AppConfig settings;
};

// The method is trimmed and its case ignored, so "  get " is GET. The context is filled in, but
// the command asks for none of it and an empty payload adds no speech. That leaves the address's
// own "k" and the added timestamp, two parameters in all.
TEST_F(Webhook, GetSendsOnlyTheTimestampWithoutSpeechOrContext) {
    server.on("GET", "/h", Reply::text(200, ""));
    auto done = run(hook(server.url("/h?k=1"), "  get "),
                    {.selection = "sel", .clipboard = "clip", .app_name = "App"});
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(server.request_count(), 1u);
    const auto req = server.requests()[0];
    ASSERT_EQ(req.query.size(), 2u) << req.target;
    EXPECT_EQ(req.query[0], (std::pair<std::string, std::string>{"k", "1"}));
    EXPECT_EQ(req.query[1].first, "timestamp");
    EXPECT_TRUE(req.body.empty());
    // An empty reply: the status only, whatever the delivery.
    EXPECT_EQ(std::get<OutcomeDone>(*done).message, "Hook: sent");
    EXPECT_EQ(ports.statuses, std::vector<std::string>{"Hook: sent"});
}

// The clipboard and page address are sent because the command includes them. The selection and the
// app name were supplied as well but stay out, since nothing on the command asks for them.
TEST_F(Webhook, GetQueryCarriesTheGatedContextFormEncoded) {
    server.on("GET", "/h", Reply::json(200, {{"text", "  ok  "}}));
    auto m = hook(server.url("/h"), "GET");
    m.payload = "a b&c=d";
    m.command.context.include_clipboard = true;
    m.command.context.include_url = true;
    auto done = run(m, {.selection = "sel",
                        .clipboard = "c+1",
                        .app_name = "App",
                        .browser_url = "https://page.test/?x=1"});
    ASSERT_TRUE(done) << done.error();
    const auto req = server.requests()[0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : req.query) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"speech", "clipboard", "browser_url", "timestamp"}));
    // Form encoding: the space travels as "+".
    EXPECT_EQ(*req.query_value("clipboard"), "c+1");
    // Checked on the raw query because the decoded value would not show how it travelled. "a
    // b&c=d" has to become "a+b%26c%3Dd", or "c=d" would arrive as a parameter of its own.
    EXPECT_NE(req.raw_query.find("speech=a+b%26c%3Dd"), std::string::npos) << req.raw_query;
    EXPECT_EQ(std::get<OutcomeInsert>(*done),
              (OutcomeInsert{"ok", "Hook: done", std::nullopt, true}));
}

// A method that is not supported, here OPTIONS, is sent as POST. Unlike the GET query, the body
// keeps every key and sends null for a value that is absent or withheld, so the receiver can rely
// on a fixed set of keys.
TEST_F(Webhook, PostBodyHasAllEightKeysInOrder) {
    server.on("POST", "/h", Reply::text(200, "plain answer\n"));
    auto m = hook(server.url("/h"), "OPTIONS");
    m.payload = "hello";
    // Marking the selection as optional is enough for it to be sent; the GET tests leave this
    // unset and their selection is withheld.
    m.command.selection_requirement = config::SelectionRequirement::Optional;
    auto done = run(m, {.selection = "picked", .clipboard = "clip"});
    ASSERT_TRUE(done) << done.error();
    const auto req = server.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_NE(req.header("Content-Type")->find("application/json"), std::string::npos);
    // Needs ordered_json: the plain type sorts its keys while parsing and would hide the order in
    // which they were sent.
    const auto body = nlohmann::ordered_json::parse(req.body);
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"app_name", "browser_url", "clipboard", "command_id",
                                              "command_name", "selection", "speech", "timestamp"}));
    EXPECT_TRUE(body["app_name"].is_null());
    EXPECT_TRUE(body["clipboard"].is_null());  // not included by the command
    EXPECT_EQ(body["selection"], "picked");
    EXPECT_EQ(body["speech"], "hello");
    EXPECT_EQ(body["command_id"], "hook-1");
    const std::string ts = body["timestamp"];
    EXPECT_TRUE(ts.ends_with("+00:00")) << ts;
    EXPECT_EQ(std::get<OutcomeInsert>(*done).text, "plain answer");
}

// The reply's text is looked for under a few known keys, and a "text" string wins over "result".
// If the value found is not a string, the whole JSON is inserted: {"result":3} comes back as it
// is, and a null "text" is not passed over in favour of "result". Arrays and unknown keys also
// give the whole JSON.
TEST_F(Webhook, MethodsAndReplyExtraction) {
    struct Case {
        std::string method;
        std::string sent;
        nlohmann::json reply;
        std::string text;
    };
    const Case cases[] = {
        {"patch", "PATCH", {{"result", 3}, {"text", " t "}}, "t"},
        {"Put", "PUT", {{"result", 3}}, R"({"result":3})"},
        {"delete", "DELETE", {{"output", "out"}, {"other", 1}}, "out"},
        {"HEAD", "POST", nlohmann::json::array({1, 2}), "[1,2]"},
        {"", "POST", {{"text", nullptr}, {"result", "r"}}, R"({"result":"r","text":null})"},
        {"post", "POST", {{"none", "x"}}, R"({"none":"x"})"},
    };
    for (const auto& c : cases) {
        // Several cases register POST for the same path, so the latest reply has to replace the
        // one before.
        server.on(c.sent, "/m", Reply::json(200, c.reply));
        auto done = run(hook(server.url("/m"), c.method));
        ASSERT_TRUE(done) << c.method << ": " << done.error();
        // The server keeps the requests of all cases, so the last one belongs to this case.
        EXPECT_EQ(server.requests().back().method, c.sent);
        EXPECT_EQ(std::get<OutcomeInsert>(*done).text, c.text) << c.method;
    }
}

// The same reply, "answer", goes to a different place for each mode, and only the returned outcome
// or the recorders show where.
TEST_F(Webhook, DeliveryModes) {
    server.on("POST", "/h", Reply::json(200, {{"text", "answer"}}));
    auto review = hook(server.url("/h"));
    review.payload = "what";
    review.command.delivery = CommandDeliveryMode::review_window;
    // For review nothing is inserted; the outcome carries the speech and the answer together so
    // that both can be shown.
    EXPECT_EQ(std::get<OutcomeReview>(*run(review)),
              (OutcomeReview{"hook-1", "Hook", "what", "answer", std::nullopt}));

    auto copy = hook(server.url("/h"));
    // A command that inherits takes the mode from the settings, so the answer is copied and not
    // inserted.
    copy.command.delivery = CommandDeliveryMode::inherit_global;
    settings.command_default_delivery = CommandDeliveryMode::clipboard_only;
    EXPECT_EQ(std::get<OutcomeDone>(*run(copy)).message, "Hook: copied");
    EXPECT_EQ(ports.copied, std::vector<std::string>{"answer"});

    auto silent = hook(server.url("/h"));
    // The answer is dropped in this mode, and only the status that the request went out remains.
    silent.command.delivery = CommandDeliveryMode::silent;
    EXPECT_EQ(std::get<OutcomeDone>(*run(silent)).message, "Hook: sent");

    // The setting itself may say "inherit", which points nowhere further; the answer is then
    // inserted.
    settings.command_default_delivery = CommandDeliveryMode::inherit_global;
    auto inherit = hook(server.url("/h"));
    inherit.command.delivery = CommandDeliveryMode::inherit_global;
    EXPECT_EQ(std::get<OutcomeInsert>(*run(inherit)).text, "answer");

    // A reply of blanks counts as empty, and an empty reply ends in the plain status even when a
    // review was asked for.
    server.on("POST", "/blank", Reply::text(200, "  \n "));
    auto blank = hook(server.url("/blank"));
    blank.command.delivery = CommandDeliveryMode::review_window;
    EXPECT_EQ(std::get<OutcomeDone>(*run(blank)).message, "Hook: sent");
}

TEST_F(Webhook, Failures) {
    server.on("POST", "/err", Reply::text(500, "boom"));
    EXPECT_EQ(run(hook(server.url("/err"))).error(),
              "Webhook failed with status 500 Internal Server Error.");
    // Nothing is registered under this path, so the server itself answers 404.
    EXPECT_EQ(run(hook(server.url("/missing"))).error(),
              "Webhook failed with status 404 Not Found.");
    // A script address is refused before any request is made, so the message is the one for links
    // and has no request prefix.
    EXPECT_EQ(run(hook("javascript:alert(1)")).error(), "That link is not allowed.");
    // Nothing listens on this port, so the connection itself fails and no status is available for
    // the message.
    const auto port = test::unused_loopback_port();
    auto refused = run(hook("http://127.0.0.1:" + std::to_string(port) + "/h"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Webhook request failed: ")) << refused.error();
    // A value with a control character and a line break must stop the request before it is sent.
    // "/err" would answer 500, so the different error shows that the server was not reached. The
    // message must not repeat the value either.
    auto bad_header = run(hook(server.url("/err"), "", {{"X-Bad", "a\x01\nInjected: 1"}}));
    ASSERT_FALSE(bad_header);
    EXPECT_TRUE(bad_header.error().starts_with("Webhook request failed: ")) << bad_header.error();
    EXPECT_EQ(bad_header.error().find("Injected"), std::string::npos);
}

// The URL gets only what the command may send, encoded, in one pass: a
// clipboard the command withholds never reaches the server through a
// placeholder, and a spoken "{clipboard}" is sent as text.
TEST_F(Webhook, UrlIsExpandedWithGatedValuesOnly) {
    server.on("GET", "/h", Reply::text(200, ""));
    auto m = hook(server.url("/h?s={speech}&c={clipboard}&sel={selection}&u={url}"), "GET");
    m.payload = "{clipboard} & more";
    auto done =
        run(m, {.selection = "sel", .clipboard = "secret-token", .browser_url = "https://p.test/"});
    ASSERT_TRUE(done) << done.error();
    const auto req = server.requests()[0];
    EXPECT_EQ(req.raw_query.find("secret-token"), std::string::npos) << req.raw_query;
    EXPECT_EQ(*req.query_value("s"), "{clipboard} & more");
    // A withheld value expands to an empty string: the parameter stays in the address, but neither
    // the value nor the placeholder's name is sent.
    EXPECT_EQ(*req.query_value("c"), "");
    EXPECT_EQ(*req.query_value("sel"), "");
    EXPECT_EQ(*req.query_value("u"), "");

    // The earlier run took a copy of the command, so it can be changed and sent again. Once
    // included, "a&b=c" is encoded and arrives as one value.
    m.command.context.include_clipboard = true;
    ASSERT_TRUE(run(m, {.clipboard = "a&b=c"}));
    EXPECT_EQ(*server.requests()[1].query_value("c"), "a&b=c");
}

// Header names and values are trimmed before sending. A header with a blank value or a blank name
// is left out, so "X-Empty" does not arrive.
TEST_F(Webhook, HeadersAreSentButTheirValuesNeverLogged) {
    // Has to exist before the request is made, so that the lines logged during it are caught.
    test::LogCapture logs;
    server.on("POST", "/h", Reply::text(200, ""));
    auto done =
        run(hook(server.url("/h"), "",
                 {{" Authorization ", " Bearer whk-secret-42 "}, {"X-Empty", "  "}, {" ", "v"}}));
    ASSERT_TRUE(done) << done.error();
    const auto req = server.requests()[0];
    EXPECT_EQ(*req.header("Authorization"), "Bearer whk-secret-42");
    EXPECT_FALSE(req.header("X-Empty"));
    for (const auto& line : logs.lines())
        EXPECT_EQ(line.message.find("whk-secret-42"), std::string::npos) << line.message;
    // The header's name is logged, which also shows that the capture works; without this the loop
    // above would pass on an empty log.
    EXPECT_TRUE(logs.has(log::Level::Debug, "Authorization")) << logs.dump();
}

}  // namespace
}  // namespace orvel::voice
