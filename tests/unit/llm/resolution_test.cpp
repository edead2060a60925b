// Which language model a mode or a voice command calls, from the settings
// and the model catalog.
#include "llm/resolution.hpp"

#include <gtest/gtest.h>

#include "catalog/queries.hpp"

namespace orvel::llm {
namespace {

config::DictationMode mode(std::string id, config::ModeModelRef llm = {}) {
    config::DictationMode m;
    m.id = std::move(id);
    m.language_model = std::move(llm);
    return m;
}

std::string catalog_default(std::string_view provider) {
    auto m = catalog::default_llm_model_for_provider_test(provider);
    EXPECT_TRUE(m) << provider;
    return m ? std::string(*m) : std::string();
}

TEST(LlmResolution, InheritingAllTheWayDownIsNoneEvenWithKeys) {
    config::AppConfig s;
    s.provider_keys = {{"openai", "sk-1"}, {"groq", "gk"}};
    s.language_model = {};
    s.modes = {mode("default"), mode("notes")};
    EXPECT_FALSE(resolve_llm_for_dictation_mode(s, s.modes[1]));
    // The voice command falls back further: the first provider with a key.
    auto command = resolve_llm_for_voice_command(s);
    ASSERT_TRUE(command);
    EXPECT_EQ(std::get<ProviderLlm>(*command),
              (ProviderLlm{"groq", "gk", catalog_default("groq")}));
}

TEST(LlmResolution, ProviderIdsAreTrimmedButKeepTheirLetterCaseForTheKey) {
    config::AppConfig s;
    s.provider_keys = {{"openai", "  sk-1  "}};
    auto r = resolve_llm_for_ref(s, {" openai ", "gpt-x"});
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<ProviderLlm>(*r), (ProviderLlm{"openai", "sk-1", "gpt-x"}));
    EXPECT_FALSE(resolve_llm_for_ref(s, {"OpenAI", "gpt-x"}));
}

TEST(LlmResolution, BlankModelTakesTheCatalogDefaultAndRetiredModelsMoveOn) {
    config::AppConfig s;
    s.provider_keys = {{"groq", "gk"}};
    auto blank = resolve_llm_for_ref(s, {"groq", "  "});
    ASSERT_TRUE(blank);
    EXPECT_EQ(std::get<ProviderLlm>(*blank).model, catalog_default("groq"));
    const auto successor = catalog::remap_retired_cloud_llm("groq", "llama-3.3-70b-versatile");
    ASSERT_TRUE(successor);
    auto retired = resolve_llm_for_ref(s, {"groq", "llama-3.3-70b-versatile"});
    ASSERT_TRUE(retired);
    EXPECT_EQ(std::get<ProviderLlm>(*retired).model, *successor);
}

TEST(LlmResolution, AccountServiceInAnyLetterCaseNeedsOnlyTheCredential) {
    config::AppConfig s;
    s.recipe_library_url = "https://account.example///";
    EXPECT_FALSE(resolve_llm_for_ref(s, {"ORVEL_CLOUD", ""}));
    s.account_token = "  tok  ";
    auto r = resolve_llm_for_ref(s, {" Orvel_Cloud ", ""});
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<CloudLlm>(*r), (CloudLlm{"https://account.example", "tok"}));
    EXPECT_EQ(resolved_llm_labels(*r),
              (std::pair<std::string, std::string>{"orvel_cloud", "server"}));
}

// A blank base address is the built-in one, not a reason to refuse.
TEST(LlmResolution, BlankAccountBaseIsTheBuiltInBase) {
    config::AppConfig s;
    s.account_token = "tok";
    s.recipe_library_url = "   ";
    auto r = resolved_orvel_cloud_llm(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<CloudLlm>(*r).base_url, config::default_recipe_library_url());
}

TEST(LlmResolution, VoiceCommandOrder) {
    config::AppConfig s;
    s.modes = {mode("default"), mode("email", {"anthropic", "claude-x"})};
    s.active_mode_id = "email";
    s.provider_keys = {{"gemini", "g"}, {"openrouter", "o"}, {"anthropic", "a"}};
    // 1: the active mode.
    EXPECT_EQ(std::get<ProviderLlm>(*resolve_llm_for_voice_command(s)).model, "claude-x");

    // 2: the older global setting.
    s.active_mode_id = "missing";
    s.default_llm_provider = " openrouter ";
    s.default_llm_model = "meta/x";
    EXPECT_EQ(std::get<ProviderLlm>(*resolve_llm_for_voice_command(s)),
              (ProviderLlm{"openrouter", "o", "meta/x"}));

    // 3: the first keyed provider in the fixed order, with its catalog model.
    s.default_llm_provider = "   ";
    s.provider_keys.erase("anthropic");
    EXPECT_EQ(std::get<ProviderLlm>(*resolve_llm_for_voice_command(s)),
              (ProviderLlm{"gemini", "g", catalog_default("gemini")}));

    // 4: the account service, and nothing without it.
    s.provider_keys = {{"custom_openai", "c"}};
    EXPECT_FALSE(resolve_llm_for_voice_command(s));
    s.account_token = "tok";
    EXPECT_TRUE(std::holds_alternative<CloudLlm>(*resolve_llm_for_voice_command(s)));
}

// The completion client serves five providers; a mode that names another
// one (the retired custom endpoint) has no model instead of one that fails
// every polish.
TEST(LlmResolution, ProviderTheClientCannotServeResolvesToNone) {
    config::AppConfig s;
    s.provider_keys = {{"custom_openai", "c"}, {"xai", "x"}};
    EXPECT_FALSE(resolve_llm_for_ref(s, {"custom_openai", "my-model"}));
    EXPECT_FALSE(resolve_llm_for_ref(s, {"xai", "grok"}));
    EXPECT_EQ(unknown_llm_provider_message(" custom_openai "),
              "Unknown LLM provider: custom_openai");
    EXPECT_FALSE(unknown_llm_provider_message("GROQ"));
    EXPECT_FALSE(unknown_llm_provider_message("orvel_cloud"));
    EXPECT_FALSE(unknown_llm_provider_message("  "));
    for (auto id : {"openai", "Groq", "OPENROUTER", "anthropic", "gemini"})
        EXPECT_TRUE(completion_serves_provider(id)) << id;
    EXPECT_FALSE(completion_serves_provider(" openai"));
}

TEST(LlmResolution, ProviderLabels) {
    EXPECT_EQ(resolved_llm_labels(ProviderLlm{"groq", "k", "m"}),
              (std::pair<std::string, std::string>{"groq", "m"}));
}

}  // namespace
}  // namespace orvel::llm
