#pragma once
// The speech provider of the on-device models. Every call makes sure the
// model's engine runs (starting it through the shared LocalModelManager when
// it does not, and waiting until it listens), checks that the port is held
// by that engine and no other program, then sends the recording over the
// WebSocket ("whisper_base": the HTTP upload) and returns the trimmed text.
// The engine outlives the provider: the first dictation after a start pays
// the cold start, later ones find the engine warm.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "stt/local/engine_events.hpp"
#include "stt/local/local_protocol_http.hpp"
#include "stt/local/local_protocol_ws.hpp"
#include "stt/provider.hpp"

namespace orvel::stt {

class EngineLinkSlot;
class LocalModelManager;

// What the local engines reach of the running application: the one engine
// manager (AppState holds it) and the events to the windows. Start-up builds
// it from the shell's handle and the application state.
struct EngineHost {
    std::shared_ptr<LocalModelManager> manager;
    EventSink events;
    // A connection the stop of the take opened ahead (may be none).
    std::shared_ptr<EngineLinkSlot> links = nullptr;
};

// How long an engine that is alive may take to load its model and open its
// port. The wait ends as soon as the port answers (well under a second for a
// small model on an idle machine); the allowance is for large models and
// busy machines, and stays below the pipeline's shortest local attempt.
inline constexpr std::chrono::milliseconds kEngineReadyWait{20'000};

// "SenseVoice (Local)", "Whisper Base (Local)", ..., "Local STT" for others.
std::string_view local_provider_label(std::string_view model_id);

// The engine a dictation may talk to: the process this program started,
// which holds the port, and the cold-start time in milliseconds when this
// call had to start it.
struct ReadyEngine {
    pid_t pid = -1;
    std::optional<std::uint32_t> cold_start_ms;
};

// The clear error of a port held by another program; nothing is sent there.
std::string engine_port_taken_message(std::uint16_t port);

// Starts the model's engine unless it is Running, then waits (within
// `ready_wait` of its spawn) until the engine's own process listens on the
// port; a warm engine that does is ready at once. An engine that exits
// while starting, or never listens, is TranscriptionError::Local with
// server_down. A port that another program holds fails with
// engine_port_taken_message, once the engine has exited or is listening
// elsewhere (it may still win the port while it loads).
//
// The exchange that follows tries a refused connection again while the
// engine is alive, still holds the port and is within kEngineReadyWait of its
// spawn: an engine that opens its port before its WebSocket is ready gets
// its answer instead of an error. An exchange that times out ends the engine
// (LocalModelManager::end_unresponsive_engine): a hung engine is replaced
// on the next try instead of being asked again.
runtime::Task<Result<ReadyEngine>> ensure_server_running(
    std::shared_ptr<LocalModelManager> manager, std::string model_id,
    std::chrono::milliseconds ready_wait = kEngineReadyWait);

// How long each exchange may take before the engine counts as hung.
struct LocalExchangeLimits {
    WsExchangeLimits ws;
    std::chrono::milliseconds http = kWhisperHttpTimeout;
};

// With the attempt's bounds (bound_attempt), the reply is awaited only until
// the attempt's deadline (and a moment more); an engine that has not answered
// by then, or while the caller gives up, is ended as a hung one, so that the
// retry gets a fresh one.
class SenseVoiceProvider final : public STTProvider {
public:
    SenseVoiceProvider(EngineHost host, std::filesystem::path model_path, std::string model_id,
                       LocalExchangeLimits limits = {});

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
    LocalExchangeLimits limits_;
};

}  // namespace orvel::stt
