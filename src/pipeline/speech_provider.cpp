/*
 * Builds the one speech provider an attempt will use, as a heap object behind the common interface
 * or as an error text for the user. Local mode is settled first and goes by the model store;
 * otherwise the provider name picks a cloud class, which is built with a key, a time-out, a model
 * and its service address. Nothing is kept between calls. Missing settings come back as errors, so
 * a caller checks the result before using the pointer.
 */
#include "pipeline/speech_provider.hpp"

#include <algorithm>
#include <system_error>

#include "common/text.hpp"
#include "log/log.hpp"
#include "stt/cloud/assemblyai.hpp"
#include "stt/cloud/deepgram.hpp"
#include "stt/cloud/elevenlabs.hpp"
#include "stt/cloud/gemini_stt.hpp"
#include "stt/cloud/groq.hpp"
#include "stt/cloud/openai.hpp"
#include "stt/cloud/orvel_cloud.hpp"
#include "stt/cloud/xai.hpp"
#include "stt/local/model_store.hpp"

namespace orvel::pipeline {
namespace {

// Each create() returns its own concrete type, so the value is moved to the heap and handed on as
// the base pointer. An error is moved across unchanged and nothing is allocated for it.
template <class P>
Result<std::unique_ptr<stt::STTProvider>> boxed(Result<P> made) {
    if (!made) return std::unexpected(std::move(made.error()));
    return std::unique_ptr<stt::STTProvider>(std::make_unique<P>(std::move(*made)));
}

Result<std::unique_ptr<stt::STTProvider>> local_provider(const config::STTConfig& stt,
                                                         const stt::EngineHost* app) {
    if (!app) return fail("App handle required for Local STT");
    // Taken as stored, even when blank: a blank id is no model.
    const std::string id = stt.local_model.value_or(std::string(kDefaultLocalModel));
    // The lookup comes first because the path is worked out from the manifest entry; an unknown id
    // ends here and never reaches the disk.
    const stt::ModelInfo* info = stt::find_model(id);
    if (!info) return fail("Local model manifest not found");
    auto path = stt::model_path(id, *info);
    if (!path) return std::unexpected(std::move(path.error()));
    if (!stt::is_installed(id)) {
        std::error_code ec;
        // This result goes into the log line and decides nothing. The error_code overload keeps a
        // file system error from throwing here.
        const bool present = std::filesystem::exists(*path, ec);
        log::warn(kProviderLogTarget, "Local model check failed: model_id={}, installed={}", id,
                  present);
        return fail("Selected local model is not installed. Download it in Settings.");
    }
    return std::unique_ptr<stt::STTProvider>(
        std::make_unique<stt::SenseVoiceProvider>(*app, *path, id));
}

}  // namespace

// The value is cut to 1,000,000,000 s before the conversion, so a huge setting cannot overflow
// when turned into milliseconds. The floor is applied last: 30 gives 45,000 ms and 120 gives
// 120,000 ms.
std::chrono::milliseconds cloud_timeout(const config::STTConfig& stt) {
    const auto configured = std::chrono::seconds(
        std::min<std::uint64_t>(stt.transcription_timeout.timeout_max_seconds, 1'000'000'000));
    return std::max<std::chrono::milliseconds>(configured, kMinCloudTimeout);
}

Result<std::unique_ptr<stt::STTProvider>> create_provider_sync(const config::STTConfig& stt,
                                                               const KeyMap* extra_keys,
                                                               const stt::EngineHost* app,
                                                               bool timestamps,
                                                               const stt::ServiceUrls& urls) {
    if (stt.mode == config::STTMode::Local) return local_provider(stt, app);

    const std::string& provider = stt.provider;
    static constexpr std::string_view kVendors[] = {"openai",     "groq",       "xai",   "deepgram",
                                                    "assemblyai", "elevenlabs", "gemini"};
    // The name is matched exactly, case included, and before any key is looked up, so a misspelt
    // provider is reported as unknown and not as a missing key.
    const bool vendor =
        std::find(std::begin(kVendors), std::end(kVendors), provider) != std::end(kVendors);
    if (!vendor && provider != "orvel_cloud") return fail("Unknown provider: " + provider);

    const auto timeout = cloud_timeout(stt);
    if (provider == "orvel_cloud") {
        // The maker's service gets the account credential only, never the
        // legacy single key: that one holds some vendor's key.
        auto credential = stt::orvel_cloud_credential(extra_keys, stt.api_keys);
        if (!credential) return fail("Orvel Cloud needs you to be signed in to your account");
        std::optional<std::string> base;
        // The address is read from extra_keys alone. With a null map the call ends in the error
        // below, even if a credential was found.
        if (extra_keys) base = config::non_blank_key(*extra_keys, "orvel_cloud_base_url");
        if (!base) return fail("Orvel Cloud base URL not set");
        return boxed(stt::OrvelCloudProvider::create(std::move(*credential), *base, timeout));
    }

    // May be empty; each branch below tests it before moving it out, so the error can name the
    // service concerned.
    auto key = config::selected_api_key(stt, extra_keys);
    const std::optional<std::string> model = stt.cloud_transcription_model;
    if (provider == "openai") {
        if (!key) return fail("OpenAI API key not set");
        return boxed(stt::OpenAIProvider::create(std::move(*key), timeout, model, urls.openai));
    }
    if (provider == "groq") {
        if (!key) return fail("Groq API key not set");
        return boxed(
            stt::GroqProvider::create(std::move(*key), timeout, model, timestamps, urls.groq));
    }
    if (provider == "xai") {
        if (!key) return fail("xAI API key not set");
        return boxed(stt::XaiProvider::create(std::move(*key), timeout, model, urls.xai));
    }
    if (provider == "deepgram") {
        if (!key) return fail("Deepgram API key not set");
        return boxed(stt::DeepgramProvider::create(std::move(*key), timeout, model, urls.deepgram));
    }
    if (provider == "assemblyai") {
        if (!key) return fail("AssemblyAI API key not set");
        return boxed(
            stt::AssemblyAiProvider::create(std::move(*key), timeout, model, urls.assemblyai));
    }
    if (provider == "elevenlabs") {
        if (!key) return fail("ElevenLabs API key not set");
        return boxed(
            stt::ElevenLabsProvider::create(std::move(*key), timeout, model, urls.elevenlabs));
    }
    // Gemini is the one name of kVendors left at this point. A name added to that list needs its
    // own branch above, or it would be built as Gemini.
    if (!key) return fail("Gemini API key not set");
    return boxed(stt::GeminiSttProvider::create(std::move(*key), timeout, model, urls.gemini));
}

}  // namespace orvel::pipeline
