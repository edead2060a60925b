// Whether a health_mode's speech engine is ready, which health_mode the cycle moves to, and
// what the overlay, the panel and a dictation start ask the user to fix. The
// local models and engine runtimes are real files in a private data folder.
#include "voice/mode_health.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "peers/isolated_env.hpp"
#include "peers/test_env.hpp"
#include "stt/local/model_store.hpp"
#include "stt/local/runtime_installer.hpp"

namespace orvel::voice {
namespace {

namespace fs = std::filesystem;
using config::ModeModelRef;

// The id doubles as the name. Fields not set here, such as improve_enabled, keep their defaults,
// so a test that depends on one must set it itself.
config::DictationMode health_mode(std::string id, ModeModelRef voice) {
    config::DictationMode m;
    m.id = std::move(id);
    m.name = m.id;
    m.voice_model = std::move(voice);
    return m;
}

// GoogleTest builds a new fixture object for each test, so each body starts with its own env.
// Tests that first expect nothing to be ready depend on that fresh start.
class ModeHealth : public ::testing::Test {
protected:
    test::IsolatedEnv env{"orvel-mode-health"};

    static void install_model(const std::string& id) {
        const auto* info = stt::find_model(id);
        ASSERT_NE(info, nullptr) << id;
        auto path = stt::model_path(id, *info);
        ASSERT_TRUE(path) << path.error().to_string();
        if (info->is_archive())
            fs::create_directories(*path);
        else
            test::write_file(*path, "model");
    }
    // The path is looked up from the model id, so the caller names a model and not a runtime.
    // Model and runtime are installed separately to let tests build half-finished set-ups.
    static void install_runtime_for(const std::string& model_id) {
        auto path = stt::sidecar_path_for_model(model_id);
        ASSERT_TRUE(path) << path.error().to_string();
        fs::create_directories(path->parent_path());
        test::write_file(*path, "#!/bin/sh\n");
    }
};

TEST_F(ModeHealth, SpeechEngineOfOneMode) {
    // The moonshine runtime is present while this model is checked, so the whisper_base row also
    // shows that a runtime for another model does not count.
    install_model("whisper_base");  // installed, but without its runtime
    install_model("moonshine_small");
    install_runtime_for("moonshine_small");

    config::AppConfig s;
    // A key with blanks around it counts as stored; a key of only blanks counts as missing, which
    // the gemini row relies on.
    s.provider_keys["groq"] = "  gsk-key  ";
    s.provider_keys["gemini"] = "   ";
    // An empty code means the mode is ready; its message is then never compared.
    struct Case {
        ModeModelRef voice;
        std::optional<std::string> code;
        std::string message;
    };
    // Provider ids are trimmed but compared with their case: "  groq " is ready while "Groq" is
    // unknown. The orvel_cloud row is ready although no key is stored for it.
    const Case cases[] = {
        {{"local", "moonshine_small"}, std::nullopt, ""},
        {{"local", "sensevoice"},
         "local_model_missing",
         "Voice recognition is not ready: local model \"SenseVoice\" is not installed. Download "
         "it in Settings → Local providers."},
        {{"local", "whisper_base"},
         "local_runtime_missing",
         "Voice recognition is not ready: install the runtime for \"Whisper Base\" in Settings → "
         "Local providers."},
        {{"groq", "whisper-large-v3"}, std::nullopt, ""},
        {{"  groq ", "whisper-large-v3"}, std::nullopt, ""},
        {{"Groq", "whisper-large-v3"},
         "unknown_provider",
         "Voice recognition is not ready: unknown speech provider \"Groq\"."},
        {{"openai", "whisper-1"},
         "cloud_key_missing",
         "Voice recognition is not ready: add your OpenAI API key in Settings → AI & Models."},
        {{"gemini", "gemini-2.0-flash"},
         "cloud_key_missing",
         "Voice recognition is not ready: add your gemini API key in Settings → AI & Models."},
        {{"orvel_cloud", "default"}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto m = health_mode("m", c.voice);
        // The presence check is fatal because both issue and c.code are dereferenced below. A row
        // that is ready stops at the continue.
        const auto issue = validate_mode_voice_issue(s, m);
        ASSERT_EQ(issue.has_value(), c.code.has_value())
            << c.voice.provider << "/" << c.voice.model_id;
        // The yes-or-no answer must agree with the detailed one, as callers may use either.
        EXPECT_EQ(mode_voice_ready(s, m), !c.code.has_value());
        if (!issue) continue;
        EXPECT_EQ(to_text(issue->code), *c.code);
        EXPECT_EQ(issue->message, c.message);
    }
}

TEST_F(ModeHealth, BlankLocalModelIsSenseVoice) {
    config::AppConfig s;
    // A blank local model id falls back to sensevoice. The message shows it first; then installing
    // that model and its runtime makes the very same mode ready.
    auto m = health_mode("m", {"local", "  "});
    auto issue = validate_mode_voice_issue(s, m);
    ASSERT_TRUE(issue);
    EXPECT_NE(issue->message.find("\"SenseVoice\""), std::string::npos) << issue->message;

    install_model("sensevoice");
    install_runtime_for("sensevoice");
    EXPECT_FALSE(validate_mode_voice_issue(s, m));
    // This question takes no config: it looks at what is installed, not at what the modes use.
    EXPECT_TRUE(any_local_stt_ready());
}

// A model of one engine and a runtime of another do not add up to a ready engine. Only when
// whisper_base gets its own runtime is the pair complete.
TEST_F(ModeHealth, LocalReadinessNeedsModelAndRuntimeTogether) {
    EXPECT_FALSE(any_local_stt_ready());
    install_model("whisper_base");
    install_runtime_for("sensevoice");  // the other runtime
    EXPECT_FALSE(any_local_stt_ready());
    install_runtime_for("whisper_base");
    EXPECT_TRUE(any_local_stt_ready());
}

TEST_F(ModeHealth, NextReadyModeWrapsAndSkipsTheCurrentOne) {
    config::AppConfig s;
    s.provider_keys["groq"] = "k";
    const ModeModelRef ready{"groq", "whisper-large-v3"};
    const ModeModelRef unready{"openai", "whisper-1"};
    struct Case {
        std::vector<ModeModelRef> voices;  // modes a, b, c, ... in order
        std::string current;
        std::optional<std::string> next;
    };
    // The search starts after the current mode, wraps at the end and skips modes that are not
    // ready. It never offers the current mode, so a single ready mode that is already current
    // gives no result.
    const Case cases[] = {
        {{ready, ready, ready}, "b", "c"},    {{ready, ready, ready}, "c", "a"},
        {{ready, ready, ready}, "gone", "b"},  // position 0 is the current one
        {{ready, unready, ready}, "a", "c"},  {{unready, ready, unready}, "b", std::nullopt},
        {{ready}, "a", std::nullopt},         {{}, "a", std::nullopt},
    };
    for (const auto& c : cases) {
        // The config is shared by all rows, so the modes of the previous row must go first.
        s.modes.clear();
        // Ids follow the position: index 0 is "a", index 1 is "b". The expected ids in the table
        // depend on this.
        for (std::size_t i = 0; i < c.voices.size(); ++i)
            s.modes.push_back(health_mode(std::string(1, char('a' + i)), c.voices[i]));
        EXPECT_EQ(next_voice_ready_mode_id(s, c.current), c.next)
            << c.voices.size() << " modes, current " << c.current;
    }
}

TEST_F(ModeHealth, WhatTheIdleOverlayAndADictationStartAskToFix) {
    config::AppConfig s;
    s.provider_keys["groq"] = "k";
    // Nothing is installed in this test, so local-mode always lacks its model, while default is
    // ready through the groq key.
    s.modes = {health_mode("default", {"groq", "whisper-large-v3"}),
               health_mode("local-mode", {"local", "parakeet_tdt_06b"})};
    // Each row states the machine and settings, then what the idle overlay and a dictation start
    // should each report; an empty value means there is nothing to fix.
    struct Case {
        const char* what;
        bool enabled;
        std::string active;
        bool microphone;
        bool local_ready;
        bool sensitive;
        std::optional<NeedsFixInfo> idle;
        std::optional<NeedsFixInfo> start;
    };
    const NeedsFixInfo no_mic{"no_input_device", "No microphone", "local-mode"};
    const NeedsFixInfo model{"local_model_missing", "Install the model", "local-mode"};
    // For a start, dictation being off comes first, then the missing microphone, ahead of both the
    // sensitive app and the missing model. The idle check reports neither the off switch nor the
    // sensitive app, so in the "off wins" row it still names the microphone.
    const Case cases[] = {
        {"ready", true, "default", true, false, false, std::nullopt, std::nullopt},
        {"model missing", true, "local-mode", true, false, false, model, model},
        {"no microphone wins", true, "local-mode", false, false, true, no_mic, no_mic},
        {"off wins over everything", false, "local-mode", false, false, true, no_mic,
         NeedsFixInfo{"dictation_off", "Dictation is off", "local-mode"}},
        {"sensitive, no local engine", true, "default", true, false, true, std::nullopt,
         NeedsFixInfo{"sensitive_no_local", "Sensitive app — install local", "default"}},
        {"sensitive, local engine ready", true, "default", true, true, true, std::nullopt,
         std::nullopt},
        // The stored id is reported; the check runs on the health_mode in force.
        {"unknown active id", true, "Default", true, false, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        s.dictation_enabled = c.enabled;
        s.active_mode_id = c.active;
        // Reset for each row; it counts the local engine questions of both checks below together.
        int local_asked = 0;
        // The lambdas hold references to the row and the counter, so this object must not outlive
        // the loop pass.
        const MachineReadiness machine{[&] { return c.microphone; },
                                       [&] {
                                           ++local_asked;
                                           return c.local_ready;
                                       }};
        EXPECT_EQ(idle_needs_fix(s, machine), c.idle) << c.what;
        EXPECT_EQ(start_dictation_needs_fix(s, c.sensitive, machine), c.start) << c.what;
        // Outside sensitive apps neither check may ask about the local engine. Sensitive rows are
        // left out, since an earlier reason can settle the answer before the question comes up.
        if (!c.sensitive) {
            EXPECT_EQ(local_asked, 0) << c.what;
        }
    }
}

// The kept microphone fact: only a look that found none is "No microphone";
// before the first look a take is not held back.
TEST_F(ModeHealth, KeptReadinessFollowsTheLastLookAtTheMicrophones) {
    const struct {
        audio::InputDevicesSeen seen;
        bool microphone;
    } rows[] = {{audio::InputDevicesSeen::unknown, true},
                {audio::InputDevicesSeen::some, true},
                {audio::InputDevicesSeen::none, false}};
    for (const auto& row : rows) {
        const auto machine = kept_readiness(row.seen);
        // Both questions must be filled in, but only the microphone one is called here.
        ASSERT_TRUE(machine.has_input_device && machine.local_stt_ready);
        EXPECT_EQ(machine.has_input_device(), row.microphone) << static_cast<int>(row.seen);
    }
}

// The two provider codes share one label. "Install the model" is also expected by the idle overlay
// test, so a new wording has to change in both places.
TEST_F(ModeHealth, FixLabelsOfEveryCode) {
    EXPECT_EQ(fix_label(VoiceIssueCode::local_model_missing), "Install the model");
    EXPECT_EQ(fix_label(VoiceIssueCode::local_runtime_missing), "Install the runtime");
    EXPECT_EQ(fix_label(VoiceIssueCode::cloud_key_missing), "Add API key");
    EXPECT_EQ(fix_label(VoiceIssueCode::no_provider), "Can't use this mode");
    EXPECT_EQ(fix_label(VoiceIssueCode::unknown_provider), "Can't use this mode");
}

TEST_F(ModeHealth, HealthRecordsOfAllModes) {
    config::AppConfig s;
    // No modes gives an empty list, not a record with empty fields.
    EXPECT_TRUE(evaluate_all_modes_stack_health(s).empty());

    auto polished = health_mode("polished", {"local", "sensevoice"});
    // With improvement on and no AI model set, this mode has two problems. Both must appear: the
    // missing voice model does not hide the AI error.
    polished.improve_enabled = true;
    auto plain = health_mode("plain", {"orvel_cloud", "default"});
    // With improvement off no AI model is needed, so ai_error is null.
    plain.improve_enabled = false;
    s.modes = {polished, plain};
    const auto health = evaluate_all_modes_stack_health(s);
    ASSERT_EQ(health.size(), 2u);
    const auto first = to_json(health[0]);
    EXPECT_EQ(first["mode_id"], "polished");
    EXPECT_EQ(first["voice_code"], "local_model_missing");
    EXPECT_EQ(first["ai_error"],
              "AI assistant is not ready: set an AI model on this mode or the Plain mode.");
    // Comparing the dumped text pins the order of the keys and that absent errors are written as
    // null, not left out.
    EXPECT_EQ(to_json(health[1]).dump(),
              R"({"mode_id":"plain","voice_error":null,"voice_code":null,"ai_error":null})");
}

}  // namespace
}  // namespace orvel::voice
