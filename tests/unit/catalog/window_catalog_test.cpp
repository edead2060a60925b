/*
 * Checks the catalog reply sent to the window, made by get_model_catalog and turned into JSON by
 * to_json. The built-in document's reply is compared with a golden file, which an environment
 * variable can rewrite, and is also checked for which models it offers. A small document written
 * in the test covers defaults and providers whose models are all left out.
 */
#include "catalog/window_catalog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "catalog/catalog.hpp"
#include "peers/test_env.hpp"
#include "test_paths.hpp"

namespace orvel::catalog {
namespace {

// Shared by the rewrite and the comparison, so an update lands in the very file that is read next
// time.
std::filesystem::path golden_path() {
    return std::filesystem::path(ORVEL_FIXTURE_DIR) / "catalog" / "model_catalog.json";
}

// The whole reply of the built-in document, byte for byte; with
// ORVEL_UPDATE_GOLDEN=1 the file is rewritten instead (review its diff).
TEST(WindowCatalog, BuiltInReplyMatchesTheGoldenFile) {
    // The final newline is part of the stored file, so dropping it here would break the byte
    // comparison.
    const std::string actual = to_json(get_model_catalog()).dump(2) + "\n";
    // The null test comes first because building a string_view from a null pointer is undefined.
    // Values other than exactly "1" leave the file alone.
    if (const char* u = std::getenv("ORVEL_UPDATE_GOLDEN"); u && std::string_view(u) == "1") {
        test::write_file(golden_path(), actual);
        // Ends the test before the comparison, so a rewriting run passes whatever changed.
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(golden_path()));
    EXPECT_EQ(test::read_file(golden_path()), actual)
        << "the catalog reply changed; ORVEL_UPDATE_GOLDEN=1 rewrites the golden file";
}

TEST(WindowCatalog, BuiltInReplyOffersOnlyChoosableModels) {
    const auto providers = get_model_catalog();
    ASSERT_EQ(providers.size(), 10u);
    std::size_t models = 0;
    for (const auto& p : providers) {
        models += p.models.size();
        for (const auto& m : p.models) {
            for (const char* retired :
                 {"distil-whisper-large-v3-en", "llama-3.3-70b-versatile", "gpt-4.1-mini",
                  "claude-sonnet-4-20250514", "gemini-2.5-flash"}) {
                EXPECT_NE(m.id, retired);
            }
            // Download sizes belong to local models; a cloud model must report 0.
            if (p.id != "local") {
                EXPECT_EQ(m.size_mb, 0u) << m.id;
            }
        }
    }
    // The document's 26 models less the five retired ids listed above.
    EXPECT_EQ(models, 21u);
    // Relies on local being the last provider in the document, an order the reply keeps.
    const auto& local = providers.back();
    EXPECT_EQ(local.id, "local");
    EXPECT_EQ(local.get_api_key_url, "");
    std::vector<std::uint64_t> sizes;
    for (const auto& m : local.models) sizes.push_back(m.size_mb);
    // Pins the order of the local models along with their sizes, which the index 2 below depends
    // on.
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{150, 142, 460, 103}));
    EXPECT_EQ(local.models[2].id, "parakeet_tdt_06b") << "experimental models are offered";
}

TEST(WindowCatalog, MissingFieldsGetTheirDefaultsAndRetiredOnlyProvidersStay) {
    // Neither of alpha's models is offered, one being retired and the other an escape hatch, so
    // alpha must stay with an empty list. beta's one model is experimental, has an empty name and
    // leaves out the optional fields.
    const auto document = parse_support_file(R"({"schema_version": 1, "providers": [
      {"id": "alpha", "name": "Alpha", "icon": "ph:a", "capabilities": ["STT", "LLM"],
       "models": [
         {"id": "a-old", "name": "Old", "capability": "STT", "support": "retired",
          "strategy": "single_shot"},
         {"id": "a-hatch", "name": "Hatch", "capability": "LLM", "support": "escape_hatch",
          "strategy": "openai_chat"}]},
      {"id": "beta", "name": "Beta", "icon": "ph:b", "capabilities": ["LLM"],
       "auth_style": "X_API_KEY", "get_api_key_url": "https://example.invalid/keys",
       "models": [
         {"id": "b-1", "name": "", "capability": "LLM", "support": "experimental",
          "strategy": "openai_chat"}]}]})");
    ASSERT_TRUE(document) << document.error().to_string();
    const auto reply = to_json(get_model_catalog(*document));
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0]["id"], "alpha");
    EXPECT_EQ(reply[0]["auth_style"], "BEARER");
    EXPECT_EQ(reply[0]["get_api_key_url"], "");
    EXPECT_EQ(reply[0]["capabilities"], nlohmann::ordered_json::array({"STT", "LLM"}));
    // Asked separately because a JSON null also counts as empty; the window must get [] here.
    EXPECT_TRUE(reply[0]["models"].is_array());
    EXPECT_TRUE(reply[0]["models"].empty());
    EXPECT_EQ(reply[1]["auth_style"], "X_API_KEY");
    const auto& model = reply[1]["models"][0];
    EXPECT_EQ(model["name"], "b-1") << "an empty name falls back to the id";
    // Every key, in the record's order, none of them null.
    std::vector<std::string> keys;
    // The reply keeps insertion order, so the sequence of keys can be compared and not just the
    // set.
    for (const auto& [k, v] : model.items()) {
        keys.push_back(k);
        EXPECT_FALSE(v.is_null()) << k;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "capability", "speed_rating",
                                              "quality_rating", "cost_hint", "is_default",
                                              "size_mb", "tested", "description"}));
    EXPECT_EQ(model["size_mb"], 0u);
    EXPECT_EQ(model["tested"], true);
}

}  // namespace
}  // namespace orvel::catalog
