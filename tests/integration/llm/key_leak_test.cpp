// No error text of any language-model client, listing or decide call holds
// the key it was given: not when the service quotes it back in a refusal or
// in a reply that cannot be read, nor when the connection fails.
#include <gtest/gtest.h>

#include <functional>

#include "llm/chat_completion.hpp"
#include "llm/cloud_completion.hpp"
#include "llm/decision_typesafe.hpp"
#include "llm/model_listing.hpp"
#include "llm/streaming.hpp"
#include "llm/structured_data.hpp"
#include "peers/http_server.hpp"

namespace orvel::llm {
namespace {

using test::Reply;

// Kept without blanks, so a search for it finds the key in an error text whether a client trimmed
// the padded form or not.
constexpr std::string_view kKey = "sk-secret-KEY-0123456789abcdef";

LlmUrls chat_urls(const std::string& base) {
    return {base + "/openai/v1", base + "/groq/openai/v1", base + "/anthropic/v1",
            base + "/gemini/v1beta", base + "/openrouter/api/v1"};
}

ListingUrls listing_urls(const std::string& base) {
    stt::ServiceUrls speech;
    speech.xai = base + "/xai";
    speech.deepgram = base + "/deepgram";
    speech.elevenlabs = base + "/elevenlabs";
    return {chat_urls(base), speech};
}

// One call with the key (padded with blanks), giving its error text.
using Call = std::function<std::optional<std::string>(const std::string& base)>;

// Success gives nullopt rather than an empty string, so a caller can tell a call that worked from
// one that failed with an empty text.
template <class T>
std::optional<std::string> error_of(const Result<T>& r) {
    if (r) return std::nullopt;
    return r.error().message();
}

// Builds 24 labelled calls: three for each of five providers, one streaming, six speech listings,
// one cloud completion and one decide. The lambdas copy what they use, and the provider pointers
// refer to string literals, so the calls stay valid after this function returns. The base address
// is left open so the same table can run against any server.
std::vector<std::pair<std::string, Call>> calls() {
    const std::string key = " " + std::string(kKey) + " ";
    std::vector<std::pair<std::string, Call>> out;
    for (const char* provider : {"openai", "groq", "openrouter", "anthropic", "gemini"}) {
        out.emplace_back(std::string("complete ") + provider, [=](const std::string& base) {
            return error_of(runtime::block_on(
                complete_plain_text(chat_urls(base), provider, key, "m", "S", "U")));
        });
        out.emplace_back(std::string("structured ") + provider, [=](const std::string& base) {
            return error_of(runtime::block_on(
                generate_structured_data(chat_urls(base), provider, key, "m", "S", "U")));
        });
        out.emplace_back(std::string("llm list ") + provider, [=](const std::string& base) {
            return error_of(runtime::block_on(fetch_llm_models(listing_urls(base), provider, key)));
        });
    }
    out.emplace_back("stream groq", [=](const std::string& base) {
        return error_of(runtime::block_on(complete_plain_text_streaming(
            chat_urls(base), "groq", key, "m", "S", "U", [](const std::string&) {})));
    });
    for (const char* provider : {"xai", "groq", "openai", "gemini", "deepgram", "elevenlabs"}) {
        out.emplace_back(std::string("stt list ") + provider, [=](const std::string& base) {
            return error_of(runtime::block_on(fetch_stt_models(listing_urls(base), provider, key)));
        });
    }
    out.emplace_back("cloud complete", [=](const std::string& base) {
        return error_of(
            runtime::block_on(complete_plain_text_orvel_cloud(base + "/account", key, "S", "U")));
    });
    out.emplace_back("decide", [=](const std::string& base) {
        // The decide target gets the key without the blanks that the other calls carry.
        decision::DecideTarget target{base + "/account/api/ai/decide", std::string(kKey), ""};
        return error_of(runtime::block_on(decision::post_json_timeout(
            decision::default_decide_transport(), target, nlohmann::json::object(),
            decision::kDecideAttemptTimeout)));
    });
    return out;
}

struct Fault {
    std::string name;
    std::function<Reply(const test::ReceivedRequest&)> reply;
};

std::vector<Fault> faults() {
    const std::string key(kKey);
    return {
        {"refusal quoting the key",
         [key](const test::ReceivedRequest&) {
             return Reply::json(401, {{"error", {{"message", "Invalid key: " + key}}}});
         }},
        {"server error quoting the key late in a long body",
         [key](const test::ReceivedRequest&) {
             // The 30-character key fills bytes 190 to 219 of a 720-byte body, so an error text
             // that keeps the body's start up to byte 220 or beyond would hold the whole key.
             return Reply::text(500, std::string(190, '.') + key + std::string(500, '.'));
         }},
        {"unreadable 2xx quoting the key",
         [key](const test::ReceivedRequest&) {
             // The closing brace is left out, so parsing fails although the status is 200 and the
             // type says JSON.
             return Reply::text(200, "{\"choices\": \"" + key + "\", \"data\": \"" + key + "\"",
                                "application/json");
         }},
        {"wrong shape quoting the key",
         [key](const test::ReceivedRequest&) {
             // This body is valid JSON, but the fields hold a plain string where a list or object
             // would be read, and "text" holds a number. One body covers the reply formats of the
             // different providers.
             return Reply::json(200, {{"choices", key},
                                      {"content", key},
                                      {"candidates", key},
                                      {"data", key},
                                      {"models", key},
                                      {"stt", key},
                                      {"text", 5},
                                      {"answers", key}});
         }},
        {"dropped connection", [](const test::ReceivedRequest&) { return Reply::dropped(); }},
    };
}

TEST(KeyNeverInErrors, NoCallAndNoFaultShowsTheKey) {
    int failures_seen = 0;
    for (const auto& fault : faults()) {
        // A new server for each fault keeps the handlers of one fault from answering in the next
        // round.
        test::HttpServer server;
        server.on("POST", "/*", fault.reply);
        // Listings use GET and completions use POST, so the fault must be registered for both.
        server.on("GET", "/*", fault.reply);
        for (const auto& [name, call] : calls()) {
            const auto error = call(server.base_url());
            if (!error) continue;  // the decide call reads any 2xx as its reply
            ++failures_seen;
            EXPECT_EQ(error->find(kKey), std::string::npos)
                << name << " / " << fault.name << ": " << *error;
        }
    }
    // Nothing listening at all.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
    for (const auto& [name, call] : calls()) {
        const auto error = call(nowhere);
        // With no server there is no 2xx reply to accept, so a call without an error is a test
        // failure here, not one to skip as above.
        ASSERT_TRUE(error) << name;
        ++failures_seen;
        EXPECT_EQ(error->find(kKey), std::string::npos) << name << ": " << *error;
    }
    // Five faults and the round without a server, times 24 calls, make 144. Even without the two
    // decide calls that get a 2xx, 142 remain, so a count of 100 or less means that many calls
    // stopped failing and the key checks above were skipped.
    EXPECT_GT(failures_seen, 100) << "the table must really fail its calls";
}

}  // namespace
}  // namespace orvel::llm
