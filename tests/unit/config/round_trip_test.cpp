// Whole settings files: a realistic file survives a read and a write byte
// for byte, an older file is carried forward without losing a key, and
// damaged copies never crash the reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "config_test_support.hpp"

namespace orvel::config {
namespace {

using testing::error_of;
using testing::read_fixture;

TEST(SettingsFile, FullFileRoundTripsByteForByte) {
    const std::string text = read_fixture("full.json");
    auto c = read_app_config(text);
    ASSERT_TRUE(c) << error_of(c);
    EXPECT_EQ(c->serialize(JsonForm::File), text);
    EXPECT_EQ(c->serialize(JsonForm::Compact), nlohmann::ordered_json::parse(text).dump());

    // Every kind of value is present: modes with rules and depth, the eight
    // action kinds, secrets with white space, a fractional window width.
    EXPECT_EQ(c->modes.size(), 2u);
    EXPECT_EQ(c->modes[0].context.effective_depth(), AppContentDepth::Focused);
    std::set<std::size_t> kinds;
    for (const auto& cmd : c->commands) kinds.insert(cmd.action.value.index());
    EXPECT_EQ(kinds.size(), 8u);
    EXPECT_EQ(c->sync_encryption_secret, "  s3cret with spaces ");
    EXPECT_EQ(c->window_width, 1180.5);
    EXPECT_EQ(c->stt_config.audio_filter.compressor_ratio, 3.7f);

    // And the compact reply form reads back to the same record.
    auto again = read_app_config(c->serialize(JsonForm::Compact));
    ASSERT_TRUE(again) << error_of(again);
    EXPECT_EQ(*again, *c);
}

TEST(SettingsFile, OlderFileIsReadAndSavedWithoutLegacyKeys) {
    auto c = read_app_config(read_fixture("legacy.json"));
    ASSERT_TRUE(c) << error_of(c);
    EXPECT_EQ(c->recording_mode, RecordingMode::Hold);
    EXPECT_EQ(c->language, "de");
    EXPECT_EQ(c->stt_config.mode, STTMode::Local);
    EXPECT_EQ(c->stt_config.audio_filter.preset, AudioFilterPreset::Off);
    EXPECT_EQ(c->waveform_style, WaveformStyle::Line);
    EXPECT_FALSE(c->hotkey);
    EXPECT_FALSE(c->beta_build);
    ASSERT_TRUE(c->ui_locale);
    EXPECT_FALSE(*c->ui_locale);
    EXPECT_EQ(c->formatting.keystroke_delay_ms, 500u);  // the reader does not clamp
    const json::StringMap keys = {{"anthropic", "sk-ant-legacy"},
                                  {"custom_openai", "lm-studio"},
                                  {"groq", "gsk-legacy"},
                                  {"openai", "sk-legacy-single"}};
    EXPECT_EQ(c->provider_keys, keys);

    testing::expect_golden("legacy.saved.json", c->serialize(JsonForm::File));
    auto saved = read_app_config(c->serialize(JsonForm::File));
    ASSERT_TRUE(saved) << error_of(saved);
    EXPECT_EQ(saved->provider_keys, keys);
    EXPECT_FALSE(saved->recording_mode || saved->language || saved->custom_openai_endpoint);
    EXPECT_EQ(saved->stt_config.provider, "groq");
}

// Replaces, removes or repeats one value somewhere in the document.
class Mutator {
public:
    explicit Mutator(std::uint32_t seed) : rng_(seed) {}

    std::string bytes(std::string text) {
        if (text.empty()) return text;
        std::size_t at = pick(text.size());
        switch (pick(5)) {
            case 0: text[at] = static_cast<char>(pick(256)); break;
            case 1: text.erase(at, 1 + pick(16)); break;
            case 2: text.insert(at, std::string(1, "{}[]\",:0-e.n\\"[pick(13)])); break;
            case 3: text.resize(at); break;
            default: text.insert(at, text.substr(pick(text.size()), pick(40))); break;
        }
        return text;
    }

    // A valid document with one value changed; sets `repeated` when the
    // change repeats a key (only the text form sees that).
    std::string structure(nlohmann::ordered_json doc, bool& repeated) {
        repeated = false;
        nlohmann::ordered_json* node = &doc;
        nlohmann::ordered_json* parent = nullptr;
        std::string key;
        for (int depth = 0; depth < 6 && (node->is_object() || node->is_array()) && !node->empty();
             ++depth) {
            if (depth > 0 && pick(3) == 0) break;
            parent = node;
            std::size_t i = pick(node->size());
            if (node->is_object()) {
                auto it = node->begin();
                std::advance(it, static_cast<std::ptrdiff_t>(i));
                key = it.key();
                node = &it.value();
            } else {
                key.clear();
                node = &(*node)[i];
            }
        }
        static const char* kValues[] = {"null",
                                        "true",
                                        "false",
                                        "-1",
                                        "0",
                                        "1.5",
                                        "1e3",
                                        "4294967296",
                                        "18446744073709551616",
                                        "\"\"",
                                        "\"x\"",
                                        "[]",
                                        "{}",
                                        "[null]",
                                        "{\"x\":null}",
                                        "\"Auto\"",
                                        "{\"Auto\":null}",
                                        "[1,2,3,4,5,6,7,8,9,10,11,12]"};
        switch (pick(3)) {
            case 0:
                if (parent && parent->is_object()) {
                    parent->erase(key);
                    break;
                }
                [[fallthrough]];
            case 1: *node = nlohmann::ordered_json::parse(kValues[pick(std::size(kValues))]); break;
            default:
                if (parent && parent->is_object()) {
                    // Write the key twice in the text.
                    std::string dup = nlohmann::ordered_json(key).dump() + ":" + node->dump() + ",";
                    std::string text = doc.dump();
                    std::string needle = nlohmann::ordered_json(key).dump() + ":";
                    if (auto p = text.find(needle); p != std::string::npos) {
                        repeated = true;
                        return text.insert(p, dup);
                    }
                }
                *node = nullptr;
        }
        return doc.dump(pick(2) ? 2 : -1);
    }

private:
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    std::mt19937 rng_;
};

TEST(SettingsFile, DamagedCopiesReadOrFailWithAMessageNamingTheKey) {
    const std::string text = read_fixture("full.json");
    const auto doc = nlohmann::ordered_json::parse(text);
    Mutator m(20240501);
    int read = 0, failed = 0;
    for (int i = 0; i < 10000; ++i) {
        bool structural = i % 2 == 0;
        bool repeated = false;
        std::string mutated = structural ? m.structure(doc, repeated) : m.bytes(text);
        Result<AppConfig> r = read_app_config(mutated);
        if (r) {
            ++read;
            // Whatever reads also writes a file that reads back and writes
            // the same. (The records may differ: a mode's inheriting model
            // reference is not written, so its model id is dropped.)
            // Checked for every fourth copy to keep the test quick.
            if (i % 4 == 0) {
                const std::string file = r->serialize(JsonForm::File);
                auto back = read_app_config(file);
                ASSERT_TRUE(back) << error_of(back) << "\n" << mutated;
                ASSERT_EQ(back->serialize(JsonForm::File), file) << mutated;
            }
        } else {
            ++failed;
            ASSERT_FALSE(r.error().to_string().empty());
        }
        if (!structural || repeated) continue;
        // A valid document: the message names the key, and the parsed-value
        // reader agrees on the outcome.
        if (!r) {
            const std::string e = r.error().to_string();
            bool names_key = e.find(": ") < e.find(' ') || e.find("field `") != std::string::npos;
            ASSERT_TRUE(names_key) << e;
        }
        auto tree = read_app_config_value(nlohmann::json::parse(mutated));
        ASSERT_EQ(static_cast<bool>(tree), static_cast<bool>(r))
            << error_of(tree) << " / " << error_of(r);
        if (tree) {
            ASSERT_EQ(*tree, *r);
        }
    }
    EXPECT_GT(read, 100);
    EXPECT_GT(failed, 1000);
}

}  // namespace
}  // namespace orvel::config
