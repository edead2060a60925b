/*
 * Checks the provider and model catalog at two levels: parsing a document into a SupportFile, and
 * the queries that look up one provider and model in it. The built-in document comes from
 * support_file(), which hands out one shared object; small documents built by doc() and provider()
 * go through parse_support_file to reach faults and defaults. The query tests read the built-in
 * document, so an edit to its models usually calls for an edit to the tables here. A retired model
 * is looked up through its replacement by the queries, but keeps its own fields in the parsed
 * list.
 */
#include "catalog/catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "catalog/queries.hpp"

namespace orvel::catalog {
namespace {

using namespace std::string_literals;

// A minimal document around the given providers array.
std::string doc(const std::string& providers, int version = 1) {
    // The array is pasted in unescaped, so callers control its exact text. Version 1 is the one
    // the parser accepts; 2 is refused below.
    return R"({"schema_version": )" + std::to_string(version) + R"(, "providers": )" + providers +
           "}";
}

// The id and models are pasted in as raw JSON. STT is listed even when no model is given: the
// parser does not ask for a default model per capability, which the built-in document's own test
// does.
std::string provider(const std::string& id, const std::string& models = "[]") {
    return R"({"id": ")" + id +
           R"(", "name": "N", "icon": "ph:x", "capabilities": ["STT"], "models": )" + models + "}";
}

TEST(CatalogDocument, BuiltInDocumentParsesWithItsShape) {
    const SupportFile& f = support_file();
    EXPECT_EQ(f.schema_version, 1u);
    EXPECT_EQ(f.updated, "2026-09-03");
    std::vector<std::string> ids;
    std::size_t models = 0;
    for (const auto& p : f.providers) {
        ids.push_back(p.id);
        models += p.models.size();
    }
    // Vector equality pins the order of the providers as well as their ids.
    EXPECT_EQ(ids,
              (std::vector<std::string>{"groq", "openai", "anthropic", "gemini", "deepgram",
                                        "assemblyai", "elevenlabs", "xai", "openrouter", "local"}));
    EXPECT_EQ(models, 26u);
    EXPECT_EQ(&support_file(), &f);  // parsed once, shared

    // The promises consumers rely on: unique ids, one default per capability,
    // every retired model names a first-class replacement of its provider.
    std::set<std::string> seen;
    for (const auto& p : f.providers) {
        EXPECT_TRUE(seen.insert(p.id).second) << p.id;
        // Comparing two truth values checks both directions: local has no key page, and a provider
        // other than local must have one.
        EXPECT_EQ(p.get_api_key_url.empty(), p.id == "local") << p.id;
        for (Capability cap : p.capabilities) {
            int defaults = 0;
            // The condition adds 0 or 1, so the sum is the number of default models for this
            // capability. None is as wrong as two.
            for (const auto& m : p.models) defaults += m.capability == cap && m.is_default;
            EXPECT_EQ(defaults, 1) << p.id << " " << capability_name(cap);
        }
        // Made anew for each provider, so two providers may share a model id while one provider
        // may not repeat it.
        std::set<std::string> model_ids;
        for (const auto& m : p.models) {
            EXPECT_TRUE(model_ids.insert(m.id).second) << m.id;
            if (m.support != SupportLevel::Retired) continue;
            // Has to stop the test, since retire_to is dereferenced below.
            ASSERT_TRUE(m.retire_to) << m.id;
            const SupportModel* to = resolved_model(p.models, m.id);
            ASSERT_NE(to, nullptr);
            // An unknown target makes resolved_model return the retired model itself, so this
            // comparison catches a dangling retire_to too.
            EXPECT_EQ(to->id, *m.retire_to);
            // Resolution takes a single step, so the target must not be retired itself or users
            // would land on another retired model.
            EXPECT_EQ(to->support, SupportLevel::FirstClass);
        }
    }
    const SupportProvider* anthropic = find_provider("anthropic");
    ASSERT_NE(anthropic, nullptr);
    EXPECT_EQ(anthropic->omit_temperature_id_substrings.size(), 6u);
    EXPECT_EQ(anthropic->auth_style, AuthStyle::XApiKey);
}

TEST(CatalogDocument, SpeechModelFacts) {
    // What the speech-to-text core reads of each shipped speech model.
    struct Case {
        const char* provider;
        const char* id;
        StrategyKind strategy;
        bool is_default;
        // In the optional fields nullopt means the document leaves the field out. That differs
        // from the text "none", which gemini's model carries as a real language_field value.
        std::optional<std::string> language_field;
        std::optional<std::string> response_format;
        std::optional<float> window, overlap, max_duration;
        std::optional<bool> keywords;
    };
    // nullopt converts to each of the optional field types, so one short name serves the whole
    // table.
    const auto none = std::nullopt;
    const Case cases[] = {
        {"groq", "whisper-large-v3-turbo", StrategyKind::whisper_pack, true, "language",
         "verbose_json", 30.0f, 1.0f, none, none},
        {"groq", "whisper-large-v3", StrategyKind::whisper_pack, false, "language", "verbose_json",
         30.0f, 1.0f, none, none},
        {"groq", "distil-whisper-large-v3-en", StrategyKind::whisper_pack, false, none, none, none,
         none, none, none},
        {"openai", "gpt-transcribe", StrategyKind::single_shot, true, "languages[]", "json", none,
         none, none, true},
        {"openai", "gpt-4o-mini-transcribe", StrategyKind::single_shot, false, "language", "json",
         none, none, none, none},
        {"openai", "whisper-1", StrategyKind::whisper_pack, false, "language", "verbose_json",
         30.0f, 1.0f, none, none},
        {"gemini", "gemini-3.5-transcribe", StrategyKind::single_shot, true, "none", none, none,
         none, none, none},
        {"deepgram", "nova-3", StrategyKind::single_shot, true, "language", none, none, none, none,
         none},
        {"assemblyai", "universal-3-5-pro", StrategyKind::single_shot, true, "language", none, none,
         none, 120.0f, none},
        {"elevenlabs", "scribe_v2", StrategyKind::single_shot, true, "language", none, none, none,
         none, none},
        {"xai", "grok-voice-transcribe-2.0", StrategyKind::single_shot, true, "language", none,
         none, none, none, none},
        {"local", "sensevoice", StrategyKind::single_shot_local, true, none, none, none, none, none,
         none},
        {"local", "whisper_base", StrategyKind::whisper_pack, false, none, none, 30.0f, 1.0f, none,
         none},
        {"local", "parakeet_tdt_06b", StrategyKind::single_shot_local, false, none, none, none,
         none, 1440.0f, none},
        {"local", "moonshine_small", StrategyKind::single_shot_local, false, none, none, none, none,
         30.0f, none},
    };
    // Counted over the whole document and compared with the table, so a speech model added without
    // a row here fails the test.
    std::size_t speech_models = 0;
    for (const auto& p : support_file().providers) {
        for (const auto& m : p.models) speech_models += m.capability == Capability::Stt;
    }
    EXPECT_EQ(speech_models, std::size(cases));
    for (const auto& c : cases) {
        const SupportProvider* p = find_provider(c.provider);
        ASSERT_NE(p, nullptr) << c.provider;
        // Searches the raw list instead of using a query, because queries answer for the
        // replacement. distil-whisper-large-v3-en has no language_field here, yet
        // stt_language_field gives "language" for it.
        const auto m = std::find_if(p->models.begin(), p->models.end(),
                                    [&](const SupportModel& x) { return x.id == c.id; });
        ASSERT_NE(m, p->models.end()) << c.id;
        EXPECT_EQ(m->capability, Capability::Stt) << c.id;
        // strategy is optional in the model, so a missing one fails this comparison as well.
        EXPECT_EQ(m->strategy, c.strategy) << c.id;
        EXPECT_EQ(m->is_default, c.is_default) << c.id;
        EXPECT_EQ(m->language_field, c.language_field) << c.id;
        EXPECT_EQ(m->response_format, c.response_format) << c.id;
        EXPECT_EQ(m->max_window_sec, c.window) << c.id;
        EXPECT_EQ(m->overlap_sec, c.overlap) << c.id;
        EXPECT_EQ(m->max_duration_sec, c.max_duration) << c.id;
        EXPECT_EQ(m->keywords_from_dictionary, c.keywords) << c.id;
    }
}

TEST(CatalogDocument, ChecksRefuseBrokenDocuments) {
    struct Case {
        std::string text;
        // Matched as a prefix, which leaves the detail after it free to change.
        std::string error_start;
    };
    // Cycles of one and two models are refused. The ring of three in DefaultsAndTolerances is
    // accepted, so the check does not follow longer chains.
    const std::string self_retire = R"([{"id": "a", "capability": "STT", "retire_to": "a"}])";
    const std::string pair_retire =
        R"([{"id": "a", "capability": "STT", "retire_to": "b"}, {"id": "b", "capability": "STT", "retire_to": "a"}])";
    const Case cases[] = {
        // The version is checked before any provider is examined.
        {doc("[" + provider("orvel_cloud") + "]", 2),
         "unsupported model_support.json schema_version"},
        {doc("[" + provider("orvel_cloud") + "]"),
         "orvel_cloud must not appear in model_support.json"},
        {doc("[" + provider("x", self_retire) + "]"), "retire_to cycle on a"},
        {doc("[" + provider("x", pair_retire) + "]"), "retire_to cycle a <-> b"},
        {doc("[" + provider("x", R"([{"id": "a"}])") + "]"), "model_support.json must parse"},
        {"{\"schema_version\": 1, \"providers\": [], \"providers\": []}",
         "model_support.json must parse: duplicate field `providers`"},
        {doc("[" + provider("x", R"([{"id": "a", "capability": "TTS"}])") + "]"),
         "model_support.json must parse"},
        {"not json", "model_support.json must parse"},
    };
    for (const auto& c : cases) {
        auto r = parse_support_file(c.text);
        // Must stop the test on success, because error() is read next and a good result has none.
        ASSERT_FALSE(r) << c.text;
        EXPECT_TRUE(r.error().to_string().starts_with(c.error_start))
            << c.text << " -> " << r.error().to_string();
    }
}

TEST(CatalogDocument, DefaultsAndTolerances) {
    // Holds what the parser lets through: a ring a, b, c, a of three steps, and a retire_to naming
    // a model that does not exist.
    const std::string ring =
        R"([{"id": "a", "capability": "STT", "retire_to": "b"},
            {"id": "b", "capability": "STT", "retire_to": "c"},
            {"id": "c", "capability": "STT", "retire_to": "a", "sidecar": "whisper-cpp"},
            {"id": "d", "capability": "LLM", "retire_to": "nowhere"}])";
    // The reserved id is compared with exact case, so "Orvel_Cloud" parses where "orvel_cloud" is
    // refused. The second provider has just the four fields given here, which shows that models,
    // auth_style and get_api_key_url may be left out.
    const std::string text =
        doc("[" + provider("Orvel_Cloud", ring) + "," +
            R"({"id": "bare", "name": "B", "icon": "i", "capabilities": []})" + "]");
    auto r = parse_support_file(text);
    ASSERT_TRUE(r) << r.error().to_string();
    const SupportProvider& p = r->providers[0];
    ASSERT_EQ(p.models.size(), 4u);
    const SupportModel& a = p.models[0];
    // A missing name stays empty at this level; the window's reply is what falls back to the id.
    EXPECT_EQ(a.name, "");
    EXPECT_TRUE(a.tested);
    // A model that gives no support level counts as first class, even with a retire_to as here.
    EXPECT_EQ(a.support, SupportLevel::FirstClass);
    EXPECT_FALSE(a.is_default);
    EXPECT_EQ(a.size_mb, 0u);
    // No strategy is made up for a model without one; the field stays unset.
    EXPECT_FALSE(a.strategy);
    const SupportProvider& bare = r->providers[1];
    EXPECT_TRUE(bare.models.empty());
    // Unset here, while the window's reply turns the same gap into "BEARER".
    EXPECT_FALSE(bare.auth_style);
    EXPECT_EQ(bare.get_api_key_url, "");
}

TEST(CatalogQueries, StrategyTable) {
    struct Case {
        const char* provider;
        const char* model;
        // Expected strategy for a provider and model pair. Pairs outside the catalog still get an
        // answer: an unknown model of local is single_shot_local, and an unknown provider falls to
        // whisper_pack. For openai an unlisted id with "whisper" in it gives whisper_pack, but
        // "whisper-transcribe-x" gives single_shot.
        StrategyKind want;
    };
    const Case cases[] = {
        {"groq", "whisper-large-v3-turbo", StrategyKind::whisper_pack},
        {"groq", "distil-whisper-large-v3-en", StrategyKind::whisper_pack},
        {"groq", "openai/gpt-oss-20b", StrategyKind::whisper_pack},
        {"OpenAI", "gpt-transcribe", StrategyKind::single_shot},
        {"openai", "whisper-1", StrategyKind::whisper_pack},
        {"openai", "my-whisper-large", StrategyKind::whisper_pack},
        {"openai", "whisper-transcribe-x", StrategyKind::single_shot},
        {"openai", "something-else", StrategyKind::single_shot},
        // The catalog finds the provider, but "openai" is compared untrimmed.
        {" openai", "my-whisper-large", StrategyKind::single_shot},
        {"local", "sensevoice", StrategyKind::single_shot_local},
        {"local", "whisper_base", StrategyKind::whisper_pack},
        {"local", "unknown-model", StrategyKind::single_shot_local},
        {"gemini", "x", StrategyKind::single_shot},
        {"deepgram", "x", StrategyKind::single_shot},
        {"assemblyai", "x", StrategyKind::single_shot},
        {"elevenlabs", "x", StrategyKind::single_shot},
        {"xai", "x", StrategyKind::single_shot},
        {"anthropic", "claude-haiku-4-5", StrategyKind::whisper_pack},
        {"openrouter", "anything", StrategyKind::whisper_pack},
        {"orvel_cloud", "anything", StrategyKind::whisper_pack},
        {"my-endpoint", "anything", StrategyKind::whisper_pack},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stt_strategy_for(c.provider, c.model), c.want)
            << c.provider << " / " << c.model << " -> "
            << strategy_name(stt_strategy_for(c.provider, c.model));
    }
}

TEST(CatalogQueries, FieldLookups) {
    // The provider is trimmed and its case ignored. The model id is trimmed too, but its case
    // counts, as the "Whisper-1" lines show.
    EXPECT_EQ(stt_max_window_sec(" GROQ ", " whisper-large-v3 "), 30.0f);
    EXPECT_EQ(stt_overlap_sec("groq", "whisper-large-v3"), 1.0f);
    EXPECT_EQ(stt_overlap_sec("openai", "whisper-1"), 1.0f);
    // Model ids are matched exactly.
    EXPECT_EQ(stt_overlap_sec("openai", "Whisper-1"), 0.5f);
    // 30 is both the fallback window and the listed one for whisper-1, so this line can't tell a
    // hit from a miss. The overlap can: 1.0 when found, 0.5 as fallback.
    EXPECT_EQ(stt_max_window_sec("openai", "Whisper-1"), 30.0f);
    // The model is found but lists no window or overlap, and gets the same fallbacks as an unknown
    // model.
    EXPECT_EQ(stt_max_window_sec("openai", "gpt-transcribe"), 30.0f);
    EXPECT_EQ(stt_overlap_sec("openai", "gpt-transcribe"), 0.5f);
    EXPECT_EQ(stt_max_duration_sec("assemblyai", "universal-3-5-pro"), 120.0f);
    // A maximum duration has no fallback; nullopt means the catalog states no limit.
    EXPECT_EQ(stt_max_duration_sec("deepgram", "nova-3"), std::nullopt);
    EXPECT_EQ(stt_language_field("openai", "gpt-transcribe"), "languages[]");
    EXPECT_EQ(stt_language_field("gemini", "gemini-3.5-transcribe"), "none");
    EXPECT_EQ(stt_response_format("openai", "whisper-1"), "verbose_json");
    EXPECT_EQ(stt_response_format("deepgram", "nova-3"), std::nullopt);
    // A retired model answers with its replacement's values.
    EXPECT_EQ(stt_language_field("groq", "distil-whisper-large-v3-en"), "language");
    EXPECT_EQ(llm_reasoning_effort("groq", "llama-3.3-70b-versatile"), "low");
    EXPECT_EQ(llm_reasoning_effort("openai", "gpt-4.1-mini"), "none");
    // An unknown provider and an unknown model of a known provider end in the same fallback
    // temperature.
    EXPECT_EQ(llm_temperature("nobody", "nothing"), 0.2f);
    EXPECT_EQ(llm_temperature("openai", "nothing"), 0.2f);

    const SupportModel* gpt = find_model("openai", "gpt-transcribe");
    ASSERT_NE(gpt, nullptr);
    EXPECT_EQ(gpt->keywords_from_dictionary, true);
    // On an optional<bool> this tests whether a value is present, so it asks for an unset field
    // and would fail on a stored false.
    EXPECT_FALSE(find_model("openai", "gpt-4o-mini-transcribe")->keywords_from_dictionary);
}

TEST(CatalogQueries, RetirementAndDefaults) {
    // The provider's case and the spaces around the model id are ignored, and the answer is the
    // replacement's id.
    EXPECT_EQ(remap_retired_cloud_llm("ANTHROPIC", "  claude-sonnet-4-20250514 "),
              "claude-haiku-4-5");
    // nullopt tells the caller to keep the id it has. The next line shows that a retired id counts
    // as such under its own provider, not under an unknown one.
    EXPECT_EQ(remap_retired_cloud_llm("anthropic", "claude-haiku-4-5"), std::nullopt);
    EXPECT_EQ(remap_retired_cloud_llm("unknown", "claude-sonnet-4-20250514"), std::nullopt);

    struct Case {
        const char* provider;
        // nullopt when there is no default language model: deepgram and local offer none, and
        // orvel_cloud is not in the catalog at all.
        std::optional<std::string_view> want;
    };
    const Case cases[] = {
        {"groq", "openai/gpt-oss-20b"},
        {"openai", "gpt-5.6-luna"},
        {"anthropic", "claude-haiku-4-5"},
        {"gemini", "gemini-3.1-flash-lite"},
        {"openrouter", "openai/gpt-4o-mini"},
        {"deepgram", std::nullopt},
        {"local", std::nullopt},
        {"orvel_cloud", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(default_llm_model_for_provider_test(c.provider), c.want) << c.provider;
    }
}

TEST(CatalogQueries, ResolvedModelFollowsOneStep) {
    // No model here is marked retired, so resolution goes by retire_to alone and not by the
    // support level. Spaces around the target " b " are ignored.
    auto r = parse_support_file(doc("[" + provider("x", R"([
        {"id": "a", "capability": "STT", "retire_to": " b "},
        {"id": "b", "capability": "STT", "retire_to": "c"},
        {"id": "c", "capability": "STT"},
        {"id": "d", "capability": "STT", "retire_to": "gone"}])") +
                                    "]"));
    ASSERT_TRUE(r) << r.error().to_string();
    const auto& models = r->providers[0].models;
    // b names c as its own replacement, yet the answer for a stays b. A catalog author has to
    // point each retired model straight at its final target.
    EXPECT_EQ(resolved_model(models, " a ")->id, "b");  // one step only
    EXPECT_EQ(resolved_model(models, "c")->id, "c");
    EXPECT_EQ(resolved_model(models, "d")->id, "d");  // unknown target: itself
    // Ids differ by case, and an id not in the list gives null, unlike a known model with an
    // unknown target.
    EXPECT_EQ(resolved_model(models, "A"), nullptr);
}

}  // namespace
}  // namespace orvel::catalog
