// The speech provider choice: its providers, error texts and time-out.
#include "pipeline/speech_provider.hpp"

#include <gtest/gtest.h>

#include "peers/isolated_env.hpp"
#include "peers/test_env.hpp"
#include "stt/cloud/orvel_cloud.hpp"
#include "stt/local/local_engine_manager.hpp"

namespace orvel::stt {
namespace {

namespace fs = std::filesystem;

// Sets no key at all, so each test adds just the credential it is about.
config::STTConfig cloud(std::string provider) {
    config::STTConfig s;
    s.mode = config::STTMode::Cloud;
    s.provider = std::move(provider);
    return s;
}

// Turns both outcomes into text. A provider that was built unexpectedly then shows up by name in
// the failure message, instead of the test reading an error that isn't there.
std::string error_of(const Result<std::unique_ptr<STTProvider>>& r) {
    return r ? std::string("<built ") + std::string((*r)->name()) + ">" : r.error().to_string();
}

TEST(ProviderFactory, MissingKeysNameTheVendor) {
    const std::pair<const char*, const char*> cases[] = {
        {"openai", "OpenAI API key not set"},
        {"groq", "Groq API key not set"},
        {"xai", "xAI API key not set"},
        {"deepgram", "Deepgram API key not set"},
        {"assemblyai", "AssemblyAI API key not set"},
        {"elevenlabs", "ElevenLabs API key not set"},
        {"gemini", "Gemini API key not set"},
    };
    for (const auto& [id, message] : cases) {
        EXPECT_EQ(error_of(pipeline::create_provider_sync(cloud(id), nullptr, nullptr, false)),
                  message)
            << id;
        // A key made only of spaces counts as not set and gives the same message as no key.
        auto blank = cloud(id);
        blank.api_keys[id] = "   ";
        EXPECT_EQ(error_of(pipeline::create_provider_sync(blank, nullptr, nullptr, false)), message)
            << id;
    }
}

TEST(ProviderFactory, ProviderIdsAreMatchedExactly) {
    for (const char* id : {"OpenAI", " openai", "", "local"}) {
        auto s = cloud(id);
        // With a key present, the error can only be about the id. "local" fails as well, because
        // the local engine is chosen through the mode and not as a cloud provider.
        s.api_key = "k";
        EXPECT_EQ(error_of(pipeline::create_provider_sync(s, nullptr, nullptr, false)),
                  std::string("Unknown provider: ") + id);
    }
}

TEST(ProviderFactory, BuildsTheNamedVendorWithItsKeyAndModel) {
    auto s = cloud("openai");
    // The spaces around the key don't stop the provider from being built.
    s.api_keys["openai"] = " sk-1 ";
    s.cloud_transcription_model = "whisper-1";
    auto openai = pipeline::create_provider_sync(s, nullptr, nullptr, false);
    ASSERT_TRUE(openai) << openai.error().to_string();
    EXPECT_EQ((*openai)->name(), "OpenAI (whisper-1)");

    auto g = cloud("groq");
    // Uses the single key instead of an entry in api_keys, which is enough for this vendor. The
    // model is left at its default, and the provider's name shows which one that is.
    g.api_key = "gsk";
    auto groq = pipeline::create_provider_sync(g, nullptr, nullptr, true);
    ASSERT_TRUE(groq);
    EXPECT_EQ((*groq)->name(), "Groq (whisper-large-v3-turbo)");
}

TEST(ProviderFactory, TheCloudTimeOutIsAtLeast45Seconds) {
    auto s = cloud("groq");
    // A maximum of 30 is raised to 45, while 46 is already above the floor and is kept.
    s.transcription_timeout.timeout_max_seconds = 30;
    EXPECT_EQ(pipeline::cloud_timeout(s), std::chrono::seconds(45));
    s.transcription_timeout.timeout_max_seconds = 46;
    EXPECT_EQ(pipeline::cloud_timeout(s), std::chrono::seconds(46));
}

TEST(ProviderFactory, TheMakersServiceNeedsTheCredentialAndTheBaseUrl) {
    auto s = cloud("orvel_cloud");
    // The legacy single key holds some vendor's key: it never goes there.
    s.api_key = "gsk_vendor_key";
    const auto no_credential = error_of(pipeline::create_provider_sync(s, nullptr, nullptr, false));
    EXPECT_EQ(no_credential, "Orvel Cloud needs you to be signed in to your account");

    // The account token comes in through the separate key map, not the settings. With it in place
    // the check moves on to the base URL, so the two errors appear in that order.
    config::KeyMap keys{{"orvel_cloud", "acct-token"}};
    EXPECT_EQ(error_of(pipeline::create_provider_sync(s, &keys, nullptr, false)),
              "Orvel Cloud base URL not set");
    keys["orvel_cloud_base_url"] = "  ";
    EXPECT_EQ(error_of(pipeline::create_provider_sync(s, &keys, nullptr, false)),
              "Orvel Cloud base URL not set");
    // The address is trimmed before use, as the base_url check below shows. An address of spaces
    // alone was refused above.
    keys["orvel_cloud_base_url"] = " https://account.example ";
    auto built = pipeline::create_provider_sync(s, &keys, nullptr, false);
    ASSERT_TRUE(built) << built.error().to_string();
    // The cast is unchecked and valid only because this provider id builds an OrvelCloudProvider.
    EXPECT_EQ(static_cast<OrvelCloudProvider&>(**built).base_url(), "https://account.example");
}

TEST(ProviderFactory, LocalModeNeedsTheAppAndAnInstalledKnownModel) {
    // Declared before anything asks for model_dir(), because the test creates a model directory
    // there.
    test::IsolatedEnv env("orvel-factory");
    config::STTConfig s;
    s.mode = config::STTMode::Local;
    // The cloud vendor stays set to show that Local mode ignores it: the errors below are about
    // the local engine, not a Groq key.
    s.provider = "groq";
    EXPECT_EQ(error_of(pipeline::create_provider_sync(s, nullptr, nullptr, false)),
              "App handle required for Local STT");

    // The default model is known but has no directory yet, so the error asks for a download. An
    // unknown id fails earlier, with the manifest error.
    EngineHost host{std::make_shared<LocalModelManager>(), {}};
    EXPECT_EQ(error_of(pipeline::create_provider_sync(s, nullptr, &host, false)),
              "Selected local model is not installed. Download it in Settings.");
    s.local_model = "";
    EXPECT_EQ(error_of(pipeline::create_provider_sync(s, nullptr, &host, false)),
              "Local model manifest not found");
    // Model ids are matched with their exact case, so the capital S makes this one unknown.
    s.local_model = "Sensevoice";
    EXPECT_EQ(error_of(pipeline::create_provider_sync(s, nullptr, &host, false)),
              "Local model manifest not found");

    s.local_model = "moonshine_small";
    // An empty directory is enough to count as installed, so building the provider doesn't need
    // the model files themselves.
    fs::create_directories(*model_dir() / "moonshine_small");
    auto built = pipeline::create_provider_sync(s, nullptr, &host, false);
    ASSERT_TRUE(built) << built.error().to_string();
    EXPECT_EQ((*built)->name(), "Moonshine Small (Local)");
    EXPECT_FALSE((*built)->requires_internet());
    // Moonshine models are served by the SenseVoiceProvider class too, which is what makes this
    // unchecked cast valid.
    EXPECT_EQ(static_cast<SenseVoiceProvider&>(**built).model_path(),
              *model_dir() / "moonshine_small");
}

}  // namespace
}  // namespace orvel::stt
