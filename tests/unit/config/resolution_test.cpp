// Which speech model, language model and languages a resolution_mode ends up with.
#include <gtest/gtest.h>

#include "config/mode_resolution.hpp"

namespace orvel::config {
namespace {

DictationMode resolution_mode(std::string id, ModeModelRef voice = {},
                              std::vector<std::string> langs = {}, ModeModelRef llm = {}) {
    DictationMode m;
    m.id = std::move(id);
    m.name = m.id;
    m.voice_model = std::move(voice);
    m.languages = std::move(langs);
    m.language_model = std::move(llm);
    return m;
}

TEST(ModelRef, InheritTest) {
    const std::pair<std::string_view, bool> cases[] = {
        {"", true},          {"inherit", true},     {"INHERIT", true},
        {"InHeRiT", true},   {" \tinherit ", true}, {"groq", false},
        {"inherits", false}, {"inh erit", false},
    };
    for (auto [provider, inherits] : cases) {
        EXPECT_EQ((ModeModelRef{std::string(provider), "model"}.is_default()), inherits)
            << provider;
        EXPECT_EQ((ModeModelRef{std::string(provider), ""}.is_default()), inherits) << provider;
    }
}

TEST(ModeResolution, WithoutModes) {
    AppConfig s;
    s.voice_model = {"openai", "whisper-1"};
    s.language_model = {"groq", "llama"};
    s.languages = {"fr"};
    auto m = resolution_mode("notes");
    EXPECT_EQ(resolve_voice_ref(s, m), s.voice_model);
    EXPECT_EQ(resolve_llm_ref(s, m), s.language_model);
    EXPECT_EQ(resolve_languages(s, m), std::vector<std::string>{"fr"});
    s.voice_model = {"inherit", "x"};
    s.language_model = {};
    s.languages = {};
    EXPECT_EQ(resolve_voice_ref(s, m), fallback_voice_ref());
    EXPECT_EQ(resolve_llm_ref(s, m), ModeModelRef{});
    EXPECT_EQ(resolve_languages(s, m), std::vector<std::string>{"en"});
}

TEST(ModeResolution, DefaultModeSpeaksWhileGlobalIsFactoryValue) {
    AppConfig s;  // global speech "groq"/"" and languages "en"
    s.modes = {resolution_mode("default", {"deepgram", ""}, {"de"}), resolution_mode("email"),
               resolution_mode("coding", {"groq", "turbo"})};
    const std::vector<std::string> de{"de"};
    for (const auto& m : s.modes) {
        if (m.id == "coding") continue;
        EXPECT_EQ(resolve_voice_ref(s, m), (ModeModelRef{"deepgram", ""})) << m.id;
        EXPECT_EQ(resolve_languages(s, m), de) << m.id;
    }
    EXPECT_EQ(resolve_voice_ref(s, s.modes[2]), (ModeModelRef{"groq", "turbo"}));

    s.voice_model = {"openai", ""};
    EXPECT_EQ(resolve_voice_ref(s, s.modes[0]), s.voice_model);
    EXPECT_EQ(resolve_voice_ref(s, s.modes[1]), s.voice_model);
    EXPECT_EQ(resolve_voice_ref(s, s.modes[2]), (ModeModelRef{"groq", "turbo"}));

    // "Groq" is a user's choice, not the factory value.
    s.voice_model = {"Groq", ""};
    EXPECT_EQ(resolve_voice_ref(s, s.modes[1]), s.voice_model);
}

TEST(ModeResolution, InheritingGlobalFallsToDefaultModeThenFallback) {
    AppConfig s;
    s.voice_model = {};
    s.modes = {resolution_mode("default", {"groq", ""}), resolution_mode("email")};
    EXPECT_EQ(resolve_voice_ref(s, s.modes[1]), (ModeModelRef{"groq", ""}));
    s.modes[0].voice_model = {"local", "whisper"};
    EXPECT_EQ(resolve_voice_ref(s, s.modes[1]), (ModeModelRef{"local", "whisper"}));
    s.modes.erase(s.modes.begin());
    EXPECT_EQ(resolve_voice_ref(s, s.modes[0]), fallback_voice_ref());
}

TEST(ModeResolution, OnlyTheFirstDefaultModeCounts) {
    AppConfig s;
    s.modes = {resolution_mode("default", {"deepgram", ""}, {}, {"openai", "gpt"}),
               resolution_mode("default", {"openai", ""}, {}, {"groq", "x"}),
               resolution_mode("email")};
    EXPECT_EQ(resolve_voice_ref(s, s.modes[2]).provider, "deepgram");
    EXPECT_EQ(resolve_llm_ref(s, s.modes[2]).model_id, "gpt");
}

TEST(ModeResolution, DefaultModeOwnLanguageModelWins) {
    AppConfig s;
    s.language_model = {"openai", "gpt-4o"};
    s.modes = {resolution_mode("default", {}, {}, {"groq", "llama"}), resolution_mode("email")};
    EXPECT_EQ(resolve_llm_ref(s, s.modes[0]), (ModeModelRef{"groq", "llama"}));
    EXPECT_EQ(resolve_llm_ref(s, s.modes[1]), s.language_model);
    s.language_model = {"inherit", ""};
    EXPECT_EQ(resolve_llm_ref(s, s.modes[1]), (ModeModelRef{"groq", "llama"}));
}

TEST(ModeResolution, EffectiveSpeechSettings) {
    AppConfig s;
    s.stt_config.cloud_transcription_model = "old";
    s.modes = {resolution_mode("default"), resolution_mode("local", {" Local ", ""}),
               resolution_mode("dg", {"Deepgram", " nova-3 "}),
               resolution_mode("known", {"openai", ""}), resolution_mode("other", {"acme", ""})};
    auto local = effective_stt_for_mode(s, s.modes[1]);
    EXPECT_EQ(local.mode, STTMode::Local);
    EXPECT_EQ(local.provider, "local");
    EXPECT_EQ(local.local_model, "sensevoice");
    EXPECT_FALSE(local.cloud_transcription_model);
    auto dg = effective_stt_for_mode(s, s.modes[2]);
    EXPECT_EQ(dg.mode, STTMode::Cloud);
    EXPECT_EQ(dg.provider, "Deepgram");
    EXPECT_EQ(dg.cloud_transcription_model, "nova-3");
    EXPECT_FALSE(effective_stt_for_mode(s, s.modes[3]).cloud_transcription_model);
    EXPECT_EQ(effective_stt_for_mode(s, s.modes[4]).cloud_transcription_model, "old");
    // Other fields pass through.
    s.stt_config.api_keys["groq"] = "k";
    EXPECT_EQ(effective_stt_for_mode(s, s.modes[0]).api_keys, s.stt_config.api_keys);
    EXPECT_EQ(effective_stt_for_mode(s, s.modes[0]).provider, "groq");
}

}  // namespace
}  // namespace orvel::config
