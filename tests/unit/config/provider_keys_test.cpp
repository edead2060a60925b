// The API key lookups: blank sources fall through, ids are trimmed, the
// account service joins the dictation's map only with a secure base.
#include "config/provider_keys.hpp"

#include <gtest/gtest.h>

namespace orvel::config {
namespace {

TEST(KeyLookup, SelectedKeyFallsThroughBlankSources) {
    STTConfig s;
    s.mode = STTMode::Cloud;
    s.provider = "groq";
    s.api_keys["groq"] = " from-settings ";
    KeyMap extra{{"groq", "  "}};
    EXPECT_EQ(selected_api_key(s, &extra), "from-settings");
    extra["groq"] = " from-job ";
    EXPECT_EQ(selected_api_key(s, &extra), "from-job");
    s.provider = " groq ";  // the job's map is looked up with the trimmed id only
    EXPECT_EQ(selected_api_key(s, &extra), "from-job");

    STTConfig single;
    single.mode = STTMode::Cloud;
    single.provider = "deepgram";
    single.api_key = " one-key ";
    EXPECT_EQ(selected_api_key(single, nullptr), "one-key");
    single.api_key = "   ";
    EXPECT_EQ(selected_api_key(single, nullptr), std::nullopt);
}

TEST(KeyLookup, ProviderKeyAcrossTheThreeMaps) {
    AppConfig c;
    c.provider_keys["groq"] = "pk";
    c.command_config.api_keys["groq"] = "ck";
    c.stt_config.api_keys["groq"] = "sk";
    c.stt_config.api_key = "single";
    EXPECT_EQ(provider_api_key(c, " groq "), "pk");
    c.provider_keys["groq"] = " ";
    EXPECT_EQ(provider_api_key(c, "groq"), "ck");
    c.command_config.api_keys.erase("groq");
    EXPECT_EQ(provider_api_key(c, "groq"), "sk");
    c.stt_config.api_keys.clear();
    EXPECT_EQ(provider_api_key(c, "groq"), std::nullopt) << "the single key is not consulted";
    EXPECT_EQ(provider_api_key(c, "  "), std::nullopt);
}

TEST(KeyLookup, EffectiveKeysAddTheAccountService) {
    AppConfig c;
    c.provider_keys = {{"openai", "sk"}, {"orvel_cloud", "old"}};
    c.recipe_library_url = "https://account.example/api//";
    EXPECT_EQ(effective_provider_keys(c), c.provider_keys) << "no credential: the map as stored";

    c.account_token = " tok ";
    const auto keys = effective_provider_keys(c);
    EXPECT_EQ(keys.at("openai"), "sk");
    EXPECT_EQ(keys.at("orvel_cloud"), "tok");
    EXPECT_EQ(keys.at("orvel_cloud_base_url"), "https://account.example/api");

    c.account_token = "   ";
    EXPECT_FALSE(effective_provider_keys(c).contains("orvel_cloud_base_url"));
}

}  // namespace
}  // namespace orvel::config
