#pragma once
// The speech provider of the on-device models. Every call makes sure the
// model's engine runs (starting it through the shared LocalModelManager when
// it does not, and waiting until its port answers), then sends the recording
// over the WebSocket ("whisper_base": the HTTP upload) and returns the
// trimmed text. The engine outlives the provider: the first dictation after a
// start pays the cold start, later ones find the engine warm.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "stt/engine_events.hpp"
#include "stt/local_protocol_ws.hpp"
#include "stt/provider.hpp"

namespace orvel::stt {

class LocalModelManager;

// What the local engines reach of the running application: the one engine
// manager (AppState holds it) and the events to the windows. Start-up builds
// it from the shell's handle and the application state.
struct EngineHost {
    std::shared_ptr<LocalModelManager> manager;
    EventSink events;
};

// How long an engine that is alive may take to load its model and open its
// port. The wait ends as soon as the port answers (well under a second for a
// small model on an idle machine); the allowance is for large models and
// busy machines, and stays below the pipeline's shortest local attempt.
inline constexpr std::chrono::milliseconds kEngineReadyWait{20'000};

// "SenseVoice (Local)", "Whisper Base (Local)", ..., "Local STT" for others.
std::string_view local_provider_label(std::string_view model_id);

// Starts the model's engine unless it is Running, then polls its port until
// it accepts a connection (within `ready_wait`). Gives the cold-start time in
// milliseconds, or none when the engine was already running. An engine that
// exits while starting is TranscriptionError::Local with server_down.
//
// The exchange that follows tries a refused connection again while the
// engine is alive and within kEngineReadyWait of its spawn: an engine that
// opens its port before its WebSocket is ready, or a dictation that finds the
// engine Running while it still loads, gets its answer instead of an error.
runtime::Task<Result<std::optional<std::uint32_t>>> ensure_server_running(
    std::shared_ptr<LocalModelManager> manager, std::string model_id,
    std::chrono::milliseconds ready_wait = kEngineReadyWait);

class SenseVoiceProvider final : public STTProvider {
public:
    SenseVoiceProvider(EngineHost host, std::filesystem::path model_path, std::string model_id,
                       WsExchangeLimits ws_limits = {});

    Result<TranscriptionResult> transcribe_blocking(
        std::span<const float> samples, std::uint32_t sample_rate,
        std::optional<std::string_view> prompt, std::optional<std::string_view> language) override;
    bool requires_internet() const override { return false; }
    std::string_view name() const override { return local_provider_label(model_id_); }

    const std::filesystem::path& model_path() const { return model_path_; }
    const std::string& model_id() const { return model_id_; }

private:
    EngineHost host_;
    std::filesystem::path model_path_;
    std::string model_id_;
    WsExchangeLimits ws_limits_;
};

}  // namespace orvel::stt
