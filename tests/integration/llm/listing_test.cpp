// The model listings against stand-ins of each provider's list endpoint:
// the requests, the filters, sorting, paging (and pagers that would never
// end), and the error texts.
#include <gtest/gtest.h>

#include "llm/model_listing.hpp"
#include "peers/llm_services.hpp"

namespace orvel::llm {
namespace {

using test::LlmServices;
using test::Reply;
using Ids = std::vector<std::string>;

// Each test gets its own LlmServices, so models, handlers and recorded requests do not carry over
// from one test to another. The helpers run a listing to its end and err() turns the result into
// one string, so a single comparison covers success or failure, the ids, their order and any
// duplicates.
class Listing : public ::testing::Test {
protected:
    Result<Ids> llm_models(std::string provider, std::string_view key) {
        return runtime::block_on(
            fetch_llm_models(services.listing_urls(), std::move(provider), std::string(key)));
    }
    Result<Ids> stt_models(std::string provider, std::string_view key) {
        return runtime::block_on(
            fetch_stt_models(services.listing_urls(), std::move(provider), std::string(key)));
    }
    // Two ids give "<ok: a b>" and an empty list gives "<ok:>". An error gives its bare message,
    // so a listing that fails by surprise shows its reason in the failed comparison.
    static std::string err(const Result<Ids>& r) {
        if (!r) return r.error().message();
        std::string out = "<ok:";
        for (const auto& id : r.value()) out += " " + id;
        return out + ">";
    }
    LlmServices services;
};

TEST_F(Listing, OpenAiAndGroqKeepOnlyChatModelsSortedByteWise) {
    services.set_openai_models({"gpt-4o", "whisper-1", "gpt-4o-transcribe",
                                "text-embedding-3-small", "tts-1", "gpt-4o-mini-tts", "dall-e-3",
                                "omni-moderation-latest", "gpt-4o-realtime-preview", "sora-2", "o3",
                                "gpt-4", "Zeta", "gpt-4o-mini", "o3"});
    // Fifteen ids go in and six come out. "Zeta" leads because an upper-case Z sorts before
    // lower-case letters by byte value, and "o3" appears twice because this listing keeps
    // duplicates. The provider name is matched without regard to case.
    EXPECT_EQ(err(llm_models("OpenAI", LlmServices::kOpenAiKey)),
              "<ok: Zeta gpt-4 gpt-4o gpt-4o-mini o3 o3>");
    EXPECT_EQ(services.server().requests().back().header("authorization"),
              "Bearer " + std::string(LlmServices::kOpenAiKey));

    services.set_groq_models({"whisper-large-v3", "llama-3.3-70b-versatile"});
    EXPECT_EQ(err(llm_models("GROQ", " " + std::string(LlmServices::kGroqKey) + " ")),
              "<ok: llama-3.3-70b-versatile>")
        << "the key is trimmed";
    services.set_openrouter_models({"openai/gpt-4o", "anthropic/claude", "openai/whisper"});
    // "openai/whisper" stays here although a whisper id is dropped from the OpenAI and Groq lists;
    // the ids are still sorted.
    EXPECT_EQ(err(llm_models("openrouter", LlmServices::kOpenRouterKey)),
              "<ok: anthropic/claude openai/gpt-4o openai/whisper>")
        << "OpenRouter's list is not filtered";
    services.set_openai_models({});
    // An empty list from the service is a success, not an error.
    EXPECT_EQ(err(llm_models("openai", LlmServices::kOpenAiKey)), "<ok:>");
}

TEST_F(Listing, AnthropicPagesFollowTheCursor) {
    services.set_anthropic_models({"claude-c", "claude-a", "claude-e", "claude-b", "claude-d"});
    EXPECT_EQ(err(llm_models("anthropic", LlmServices::kAnthropicKey)),
              "<ok: claude-a claude-b claude-c claude-d claude-e>");
    const auto pages = services.requests_to("/anthropic/v1/models");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].target, "/anthropic/v1/models?limit=1000");
    EXPECT_EQ(pages[1].target, "/anthropic/v1/models?limit=1000&after_id=claude-a");
    EXPECT_EQ(pages[2].query_value("after_id"), "claude-b");
    EXPECT_EQ(pages[0].header("x-api-key"), std::string(LlmServices::kAnthropicKey));
    EXPECT_EQ(pages[0].header("anthropic-version"), "2023-06-01");
}

TEST_F(Listing, PagersStopOnARepeatedCursorAMissingOneOrTheCap) {
    // A service that hands out the same cursor again.
    services.server().on(
        "GET", "/anthropic/v1/models",
        Reply::json(200,
                    {{"data", {{{"id", "claude-x"}}}}, {"has_more", true}, {"last_id", "same"}}));
    // The first request has no cursor and receives "same"; the second sends it and receives "same"
    // again, which ends the loop. Both pages are kept, so claude-x is listed twice.
    EXPECT_EQ(err(llm_models("anthropic", LlmServices::kAnthropicKey)), "<ok: claude-x claude-x>");
    EXPECT_EQ(services.requests_to("/anthropic/v1/models").size(), 2u);

    // has_more is true but there is no last_id, so the client has nothing to ask the next page
    // with and stops after one request.
    services.server().on("GET", "/anthropic/v1/models",
                         Reply::json(200, {{"data", {{{"id", "claude-y"}}}}, {"has_more", true}}));
    // The recorded requests include those of the first half of this test, so the check is on the
    // increase.
    const std::size_t before = services.requests_to("/anthropic/v1/models").size();
    EXPECT_EQ(err(llm_models("anthropic", LlmServices::kAnthropicKey)), "<ok: claude-y>");
    EXPECT_EQ(services.requests_to("/anthropic/v1/models").size(), before + 1);

    // A Gemini list whose token repeats, and one that never ends.
    services.server().on(
        "GET", "/gemini/v1beta/models",
        Reply::json(
            200,
            {{"models",
              {{{"name", "models/gemini-a"}, {"supportedGenerationMethods", {"generateContent"}}}}},
             {"nextPageToken", "again"}}));
    EXPECT_EQ(err(llm_models("gemini", LlmServices::kGeminiKey)), "<ok: gemini-a gemini-a>");
    int page = 0;
    // Each reply has a new token, t-1, t-2 and so on, so the repeat check cannot end this loop and
    // only the page cap does. Reaching the cap returns what was gathered, here an empty list,
    // rather than an error.
    services.server().on("GET", "/gemini/v1beta/models", [&page](const test::ReceivedRequest&) {
        ++page;
        return Reply::json(200, {{"models", nlohmann::json::array()},
                                 {"nextPageToken", "t-" + std::to_string(page)}});
    });
    EXPECT_EQ(err(llm_models("gemini", LlmServices::kGeminiKey)), "<ok:>");
    EXPECT_EQ(page, kMaxListingPages);
}

TEST_F(Listing, GeminiKeepsPolishModelsAndNeverPutsTheKeyInTheAddress) {
    // A model needs the generateContent method, matched without regard to case, and an acceptable
    // name. The embedding and nano models lack the method; the imagen and tts models have it but
    // are dropped by name. The "models/" prefix is removed when present, and "tuned-x" passes
    // without one.
    services.set_gemini_models({{"models/gemini-2.5-flash", {"generateContent", "countTokens"}},
                                {"models/gemini-embedding-001", {"embedContent"}},
                                {"models/imagen-4.0-generate-001", {"generateContent"}},
                                {"models/gemini-2.5-flash-preview-tts", {"generateContent"}},
                                {"models/gemini-2.0-pro", {"GENERATECONTENT"}},
                                {"models/gemini-nano", {"countTokens"}},
                                {"tuned-x", {"generateContent"}}});
    EXPECT_EQ(err(llm_models("gemini", LlmServices::kGeminiKey)),
              "<ok: gemini-2.0-pro gemini-2.5-flash tuned-x>");
    const auto pages = services.requests_to("/gemini/v1beta/models");
    ASSERT_EQ(pages.size(), 4u) << "seven models, two per page";
    for (const auto& p : pages) {
        EXPECT_EQ(p.target.find(LlmServices::kGeminiKey), std::string::npos) << p.target;
        EXPECT_EQ(p.header("x-goog-api-key"), std::string(LlmServices::kGeminiKey));
        // The client asks for 1000 but gets two models a page, so it has to follow the token and
        // cannot take a short page for the last one.
        EXPECT_EQ(p.query_value("pageSize"), "1000");
    }
    EXPECT_FALSE(pages[0].query_value("pageToken"));
    EXPECT_EQ(pages[1].query_value("pageToken"), "page-2");

    // Speech: only the transcription models, by name alone.
    services.set_gemini_models({{"models/gemini-2.5-flash", {"generateContent"}},
                                {"models/gemini-transcribe-1", {}},
                                {"models/gemini-live-transcribe", {}}});
    // The kept model lists no methods at all, so the method rule of the polish list does not apply
    // here. The live model is dropped although its name contains "transcribe".
    EXPECT_EQ(err(stt_models("gemini", LlmServices::kGeminiKey)), "<ok: gemini-transcribe-1>");
}

TEST_F(Listing, SpeechListsKeepBatchTranscriptionModelsOnce) {
    services.set_openai_models({"whisper-1", "gpt-4o-transcribe", "gpt-4o-transcribe-diarize",
                                "gpt-4o-realtime-preview", "gpt-4o-mini-tts", "gpt-4o-mini"});
    // The diarize variant is dropped along with the realtime, tts and plain chat models.
    EXPECT_EQ(err(stt_models("openai", LlmServices::kOpenAiKey)),
              "<ok: gpt-4o-transcribe whisper-1>");
    services.set_groq_models(
        {"whisper-large-v3-turbo", "whisper-large-v3", "distil-transcribe", "whisper-large-v3"});
    // "whisper-large-v3" was given twice and comes out once, unlike "o3" in the chat listing.
    // "distil-transcribe" is not accepted for Groq.
    EXPECT_EQ(err(stt_models("groq", LlmServices::kGroqKey)),
              "<ok: whisper-large-v3 whisper-large-v3-turbo>");

    // The canonical name wins over the name, so nova-3 becomes nova-3-general. An entry with batch
    // set to false is dropped, while one without the field is kept. A blank canonical name falls
    // back to the trimmed name, giving "enhanced"; if both are blank the entry is dropped.
    services.set_deepgram_models(nlohmann::json::array(
        {{{"name", "nova-3"}, {"canonical_name", "nova-3-general"}, {"batch", true}},
         {{"name", "live-only"}, {"canonical_name", "live"}, {"batch", false}},
         {{"name", " enhanced "}, {"canonical_name", "  "}},
         {{"name", " "}, {"canonical_name", ""}},
         {{"canonical_name", "base"}}}));
    EXPECT_EQ(err(stt_models("Deepgram", " " + std::string(LlmServices::kDeepgramKey) + " ")),
              "<ok: base enhanced nova-3-general>");
    EXPECT_EQ(services.server().requests().back().header("authorization"),
              "Token " + std::string(LlmServices::kDeepgramKey));

    services.set_elevenlabs_models(
        {"scribe_v1", "scribe_v2_realtime", "eleven_multilingual_v2", "my_scribe"});
    // "my_scribe" contains the word but does not start with it, so it is left out, as is the
    // realtime variant.
    EXPECT_EQ(err(stt_models("elevenlabs", LlmServices::kElevenLabsKey)), "<ok: scribe_v1>");
    EXPECT_EQ(services.server().requests().back().header("xi-api-key"),
              std::string(LlmServices::kElevenLabsKey));

    // The second value of each pair lists further names for the model. "grok-2" is dropped but its
    // other name is kept, and "grok-transcribe", given both as id and as further name, is listed
    // once.
    services.set_xai_models({{"grok-2", {"grok-transcribe-latest"}},
                             {"grok-transcribe", {"grok-transcribe", "grok-live-transcribe"}}});
    EXPECT_EQ(err(stt_models("xai", LlmServices::kXaiKey)),
              "<ok: grok-transcribe grok-transcribe-latest>");
    EXPECT_EQ(services.server().requests().back().path, "/xai/v1/models");
}

TEST_F(Listing, UnknownProvidersBlankKeysAndAssemblyAi) {
    // Compared again at the end: none of these calls may reach the service, so their answers have
    // to be settled before any request.
    const std::size_t before = services.server().request_count();
    EXPECT_EQ(err(llm_models("xai", "k")), "Unknown LLM provider: xai");
    // The provider name is not trimmed, unlike the key, so the leading blank makes it unknown and
    // shows as a double space in the text.
    EXPECT_EQ(err(llm_models(" openai", "k")), "Unknown LLM provider:  openai");
    // The blank key is reported although the provider is unknown too, so the key is checked first.
    EXPECT_EQ(err(llm_models("nope", "  ")), "API key is required");
    // AssemblyAI succeeds with an empty list, while "local" below is an error; a blank key is
    // still refused.
    EXPECT_EQ(err(stt_models("assemblyai", "any-key")), "<ok:>");
    EXPECT_EQ(err(stt_models("assemblyai", " ")), "API key is required");
    EXPECT_EQ(err(stt_models("local", "k")), "STT model listing not supported for provider: local");
    EXPECT_EQ(err(stt_models("anthropic", "k")),
              "STT model listing not supported for provider: anthropic");
    EXPECT_EQ(services.server().request_count(), before);
}

TEST_F(Listing, RefusalsAndBadRepliesHaveTheirTexts) {
    const std::string wrong = "sk-not-the-key-0123456789";
    const auto refused = err(llm_models("openai", wrong));
    EXPECT_TRUE(refused.starts_with("401 Unauthorized: ")) << refused;
    EXPECT_EQ(refused.find(wrong), std::string::npos) << refused;

    // A refusal whose body cannot be read shows with nothing after the colon.
    Reply cut = Reply::text(401, "short");
    // The body has 5 bytes but promises 1000, so reading it fails while the status is already
    // known. The error keeps the status line.
    cut.content_length = 1000;
    services.server().on("GET", "/openai/v1/models", cut);
    EXPECT_EQ(err(llm_models("openai", LlmServices::kOpenAiKey)), "401 Unauthorized: ");

    // All three bodies are valid JSON with the wrong shape: a null list, a numeric id and no
    // "data" field. None may pass as an empty list.
    for (const nlohmann::json& body :
         {nlohmann::json{{"data", nullptr}}, nlohmann::json{{"data", {{{"id", 5}}}}},
          nlohmann::json{{"object", "list"}}}) {
        services.server().on("GET", "/openai/v1/models", Reply::json(200, body));
        EXPECT_EQ(err(llm_models("openai", LlmServices::kOpenAiKey)),
                  "error decoding response body")
            << body.dump();
    }
    // A null has_more is not read as false, so the listing fails even though its "data" is a
    // proper empty list.
    services.server().on(
        "GET", "/anthropic/v1/models",
        Reply::json(200, {{"data", nlohmann::json::array()}, {"has_more", nullptr}}));
    EXPECT_EQ(err(llm_models("anthropic", LlmServices::kAnthropicKey)),
              "error decoding response body");

    // A failure on a later page discards the pages before it.
    int page = 0;
    services.server().on("GET", "/gemini/v1beta/models", [&page](const test::ReceivedRequest&) {
        // The first request raises the count to 1 and gets gemini-a with the token p2; the second
        // raises it to 2 and gets the 500. The result is the error alone, with no partial list.
        if (++page == 2) return Reply::text(500, "broken page");
        return Reply::json(
            200,
            {{"models",
              {{{"name", "models/gemini-a"}, {"supportedGenerationMethods", {"generateContent"}}}}},
             {"nextPageToken", "p2"}});
    });
    EXPECT_EQ(err(llm_models("gemini", LlmServices::kGeminiKey)),
              "500 Internal Server Error: broken page");
}

// Calls the name rules directly, for letter case and near misses that the listings above do not
// cover.
TEST(ListingPredicates, ChatGeminiAndSpeechRules) {
    EXPECT_TRUE(is_whisper_model_id("Whisper-Large"));
    EXPECT_TRUE(is_whisper_model_id("gpt-4o-TRANSCRIBE"));
    EXPECT_FALSE(is_chat_listable_model_id("text-search-ada"));
    EXPECT_FALSE(is_chat_listable_model_id("code-search-babbage"));
    EXPECT_TRUE(is_chat_listable_model_id("o3"));
    // Blanks around the id and the "models/" prefix do not keep it from matching.
    EXPECT_TRUE(is_gemini_polish_model_id(" models/gemini-x ", {"generateContent"}));
    EXPECT_FALSE(is_gemini_polish_model_id("models/aqa", {"generateContent"}));
    EXPECT_FALSE(is_gemini_polish_model_id("models/veo-3", {"generateContent"}));
    // The method has to match as a whole; one extra letter is enough to refuse it.
    EXPECT_FALSE(is_gemini_polish_model_id("models/gemini-x", {"generateContents"}));
    EXPECT_TRUE(is_live_or_realtime_model_id("nova-LIVE"));
    EXPECT_FALSE(is_groq_file_transcription_model_id("distil-transcribe"));
    // A tts name is refused even when it also contains "transcribe".
    EXPECT_FALSE(is_gemini_file_transcription_model_id("models/gemini-tts-transcribe"));
    EXPECT_TRUE(is_elevenlabs_batch_stt_model_id("Scribe_v2"));
    EXPECT_FALSE(is_xai_file_transcription_model_id("grok-realtime-transcribe"));
}

}  // namespace
}  // namespace orvel::llm
