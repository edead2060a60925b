// What survives a damaged or newer settings file: flags and provider keys.
#include "config/preserve.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "peers/log_capture.hpp"

namespace orvel::config {
namespace {

// The source's false for `dictation_enabled` reaches the target, so this function can lower a flag
// as well as raise it. `reconcile_critical_flags_from_disk`, tested below, only raises; the two
// cannot stand in for each other.
TEST(PreserveFlags, NewerRecordGivesFlagsKeysAndFeatures) {
    AppConfig source;
    source.onboarding_complete = true;
    source.dictation_enabled = false;
    source.user_email = "a@example.com";
    source.onboarding_os_version = "12";
    source.provider_keys = {{"groq", "gsk"}, {"openai", "  "}, {" ", "k"}, {"xai", " x "}};
    source.decision_features.fidelity = true;
    AppConfig target;
    target.onboarding_os_name = "Debian";
    target.provider_keys = {{"groq", ""}};
    preserve_critical_user_flags(target, source);
    EXPECT_TRUE(target.onboarding_complete);
    EXPECT_FALSE(target.dictation_enabled);
    EXPECT_EQ(target.user_email, "a@example.com");
    EXPECT_EQ(target.onboarding_os_name, "Debian");  // unset in the source: kept
    EXPECT_EQ(target.onboarding_os_version, "12");
    // An existing entry wins even when empty; blank pairs never move; values
    // move untrimmed.
    EXPECT_EQ(target.provider_keys, (json::StringMap{{"groq", ""}, {"xai", " x "}}));
    EXPECT_EQ(target.decision_features, source.decision_features);
}

TEST(PreserveKeys, FromValueTakesStringMembersOnly) {
    // One usable pair and three that must be passed over: a blank string, a number and a null. A
    // wrong type costs its own entry and not the rest of the map.
    auto doc = nlohmann::json::parse(
        R"({"provider_keys": {"groq": "gsk-1", "openai": "   ", "xai": 5, "deepgram": null}})");
    AppConfig target;
    preserve_provider_keys_from_value(target, doc);
    EXPECT_EQ(target.provider_keys, (json::StringMap{{"groq", "gsk-1"}}));
    AppConfig untouched;
    // Neither a `provider_keys` of the wrong type nor a root that is no object may throw or change
    // the target.
    preserve_provider_keys_from_value(untouched, nlohmann::json::parse(R"({"provider_keys": []})"));
    preserve_provider_keys_from_value(untouched, nlohmann::json::parse("[1, 2]"));
    EXPECT_TRUE(untouched.provider_keys.empty());
}

TEST(PreserveKeys, NestedMapsSpeechWinsAndExistingEntryStays) {
    AppConfig c;
    c.provider_keys = {{"openai", "K1"}};
    c.stt_config.api_keys = {{"openai", "K2"}, {"deepgram", "K3"}};
    c.command_config.api_keys = {{"deepgram", "K4"}, {"anthropic", "K5"}};
    merge_provider_keys_from_nested_maps(c);
    // Precedence runs from the record's own entry to the speech map to the command map. `openai`
    // keeps K1 over K2, `deepgram` takes K3 over K4, and `anthropic` gets K5 because nothing
    // before it has that name.
    EXPECT_EQ(c.provider_keys,
              (json::StringMap{{"openai", "K1"}, {"deepgram", "K3"}, {"anthropic", "K5"}}));
    EXPECT_EQ(c.stt_config.api_keys.size(), 2u);  // nested maps left as they were

    AppConfig incoming;
    incoming.provider_keys = {{"groq", "new"}};
    AppConfig live;
    live.provider_keys = {{"groq", "old"}, {"openai", "live"}, {"xai", ""}};
    merge_provider_keys_from_existing(incoming, live);
    // The incoming record wins where both have a key, so `new` stays over `old`. `openai` is
    // filled in from the live record, while the blank `xai` is not carried over.
    EXPECT_EQ(incoming.provider_keys, (json::StringMap{{"groq", "new"}, {"openai", "live"}}));
}

TEST(PreserveOnboarding, RawTextSearch) {
    // The search works on raw bytes, so it needs neither a complete document nor valid UTF-8. It
    // accepts whitespace on both sides of the colon, but the value must be the bare lower-case
    // `true`: a quoted or capitalised one does not count.
    const std::pair<std::string_view, bool> cases[] = {
        {R"({"a": 1, "onboarding_complete": true, "b)", true},  // cut short
        {"{\"onboarding_complete\"\n\t:\n  true", true},
        {R"({"x": {"onboarding_complete":true}})", true},  // nested counts too
        {R"({"onboarding_complete": "true"})", false},
        {R"({"onboarding_complete": True})", false},
        {R"({"onboarding_complete": false})", false},
        {"\xff\xfe\"onboarding_complete\": true", true},  // invalid UTF-8 around it
        {"", false},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(extract_onboarding_from_str(text), expected) << text;
}

TEST(ReconcileFlags, OnlyEverRaisesFlags) {
    test::LogCapture log;
    struct Case {
        std::string_view disk;
        bool onboarding_before, dictation_before;
        bool onboarding_after, dictation_after;
    };
    // In a document that parses, a missing `dictation_enabled` counts as true, which is why the
    // first row raises it. The cut-off row has no such fallback: the text search still finds the
    // onboarding flag, but dictation stays false. A false on disk lowers nothing, as the third row
    // shows.
    const Case cases[] = {
        {R"({"onboarding_complete": true})", false, false, true, true},  // no dictation key: true
        {R"({"dictation_enabled": false})", false, false, false, false},
        {R"({"onboarding_complete": false, "dictation_enabled": false})", true, true, true, true},
        {R"({"onboarding_complete": "true"})", false, true, false, true},
        {R"({"onboarding_complete": true, "dictation_enabled": fal)", false, false, true, false},
        {"not json", true, false, true, false},
    };
    for (const auto& k : cases) {
        AppConfig c;
        c.onboarding_complete = k.onboarding_before;
        c.dictation_enabled = k.dictation_before;
        reconcile_critical_flags_from_disk(c, k.disk);
        EXPECT_EQ(c.onboarding_complete, k.onboarding_after) << k.disk;
        EXPECT_EQ(c.dictation_enabled, k.dictation_after) << k.disk;
    }
    // The two messages tell the paths apart. The first row raises the flag from a parsed document,
    // the cut-off row from the text search. One capture spans the whole table, so both are checked
    // after the loop.
    EXPECT_TRUE(log.has(log::Level::Info, "Reconciled onboarding_complete=true from disk"));
    EXPECT_TRUE(log.has(log::Level::Info, "Reconciled onboarding_complete=true from raw disk"));
}

// Read from the text without building its tree, the damaged file gives up
// exactly what its tree would.
TEST(PreserveFlags, TheTextGivesWhatTheTreeGives) {
    // Duplicates are the hard part for a reader without a tree. The tree keeps the last value, so
    // a second `provider_keys` replaces the first map, and `groq` given as `a` and then as an
    // object must end up without a string. Keys nested inside `modes` must not count, though the
    // raw text search above would accept them.
    const char* docs[] = {
        R"({"onboarding_complete":true,"dictation_enabled":false,"provider_keys":{"groq":"gsk","openai":"  ","xai":5}})",
        R"({"onboarding_complete":"true","dictation_enabled":null})",
        R"({"onboarding_complete":true,"onboarding_complete":false})",
        R"({"onboarding_complete":false,"onboarding_complete":true})",
        R"({"onboarding_complete":{"nested":true},"dictation_enabled":[false]})",
        R"({"provider_keys":{"groq":"old"},"provider_keys":{"xai":"new"}})",
        R"({"provider_keys":{"groq":"a","groq":{"x":"y"},"openai":"b"}})",
        R"({"provider_keys":["groq"],"modes":[{"provider_keys":{"deep":"k"}}]})",
        R"({"modes":[{"onboarding_complete":true}],"dictation_enabled":false})",
        R"([{"onboarding_complete":true}])",
        R"("onboarding_complete")",
        R"({})",
    };
    for (const char* doc : docs) {
        AppConfig from_tree, from_text;
        // Both records start with the same entry, so a reader that cleared the map where the other
        // merged into it would show up.
        from_tree.provider_keys = from_text.provider_keys = {{"kept", "k"}};
        preserve_flags_from_value(from_tree, nlohmann::json::parse(doc));
        // The result tells whether the text could be read, not whether it held anything: `{}` and
        // a bare string also give true. The cut-off text after the loop gives false and leaves the
        // flag as it was.
        ASSERT_TRUE(preserve_flags_from_text(from_text, doc)) << doc;
        EXPECT_EQ(from_text.onboarding_complete, from_tree.onboarding_complete) << doc;
        EXPECT_EQ(from_text.dictation_enabled, from_tree.dictation_enabled) << doc;
        EXPECT_EQ(from_text.provider_keys, from_tree.provider_keys) << doc;
    }
    AppConfig untouched;
    untouched.onboarding_complete = true;
    EXPECT_FALSE(preserve_flags_from_text(untouched, R"({"onboarding_complete":tru)"));
    EXPECT_TRUE(untouched.onboarding_complete);
}

}  // namespace
}  // namespace orvel::config
