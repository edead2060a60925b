#include "stt/sensevoice.hpp"

#include <boost/asio.hpp>

#include "common/text.hpp"
#include "log/log.hpp"
#include "runtime/runtime_guard.hpp"
#include "stt/local_engine_manager.hpp"
#include "stt/local_protocol_http.hpp"

namespace orvel::stt {
namespace asio = boost::asio;
using namespace std::chrono_literals;
namespace {

constexpr auto kReadyPoll = 25ms;

// Whether something accepts TCP connections on the loopback port now.
runtime::Task<bool> port_answers(std::uint16_t port) {
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::socket socket(executor);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    auto [ec] = co_await socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
    boost::system::error_code local_ec;
    // With nothing listening, a loopback connect whose own port happens to be
    // the target connects to itself: that is no engine.
    const bool self = !ec && socket.local_endpoint(local_ec) == endpoint && !local_ec;
    boost::system::error_code ignored;
    socket.close(ignored);
    co_return !ec && !self;
}

std::uint32_t ms_since(std::chrono::steady_clock::time_point t) {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
            .count());
}

}  // namespace

std::string_view local_provider_label(std::string_view model_id) {
    if (model_id == "sensevoice") return "SenseVoice (Local)";
    if (model_id == "whisper_base") return "Whisper Base (Local)";
    if (model_id == "moonshine_small") return "Moonshine Small (Local)";
    if (model_id == "parakeet_tdt_06b") return "Parakeet TDT 0.6B (Local)";
    return "Local STT";
}

runtime::Task<Result<std::optional<std::uint32_t>>> ensure_server_running(
    std::shared_ptr<LocalModelManager> manager, std::string model_id,
    std::chrono::milliseconds ready_wait) {
    if (manager->get_status(model_id).kind == ModelStatus::Kind::Running) {
        co_return std::optional<std::uint32_t>{};
    }
    const auto started = std::chrono::steady_clock::now();
    log::info(kSenseVoiceLogTarget, "Local STT server for {} not running, starting it...",
              model_id);
    auto start = co_await manager->start_model(model_id);
    if (!start) co_return std::unexpected(std::move(start.error()));

    // Ready once the port answers; a dead engine ends the wait at once. An
    // engine still silent when the time is up gets the exchange anyway,
    // whose connect failure then tells the caller it is down.
    const auto deadline = started + ready_wait;
    while (true) {
        const bool answers = co_await port_answers(manager->port());
        if (answers) break;
        const bool alive = co_await manager->engine_alive(model_id);
        if (!alive) {
            log::warn(kSenseVoiceLogTarget, "Local STT server for {} exited while starting",
                      model_id);
            co_return std::unexpected(TranscriptionError::local(true).to_error());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            log::warn(kSenseVoiceLogTarget, "Local STT server for {} did not answer within {} ms",
                      model_id, ready_wait.count());
            break;
        }
        co_await runtime::sleep_for(kReadyPoll);
    }
    co_return std::optional<std::uint32_t>(ms_since(started));
}

SenseVoiceProvider::SenseVoiceProvider(EngineHost host, std::filesystem::path model_path,
                                       std::string model_id, WsExchangeLimits ws_limits)
    : host_(std::move(host)),
      model_path_(std::move(model_path)),
      model_id_(std::move(model_id)),
      ws_limits_(ws_limits) {}

Result<TranscriptionResult> SenseVoiceProvider::transcribe_blocking(
    std::span<const float> samples, std::uint32_t sample_rate, std::optional<std::string_view>,
    std::optional<std::string_view>) {
    std::shared_ptr<LocalModelManager> manager = host_.manager;
    if (!manager) return fail("Local model manager not available");
    const std::string id = model_id_;

    // The start runs on the shared run time, where the engine's watcher lives
    // on after this call; from a run-time thread it moves to a worker first.
    auto cold = runtime_guard::outside_runtime([&]() -> Result<std::optional<std::uint32_t>> {
        try {
            return runtime::block_on(ensure_server_running(manager, id));
        } catch (const std::exception& e) {
            return fail(std::string("Local engine start failed: ") + e.what());
        }
    });
    if (!cold) return std::unexpected(std::move(cold.error()));

    // A refused connection is tried again while the engine lives and is
    // young enough to still be loading its model.
    ConnectRetry retry = [manager, id]() {
        auto since = runtime_guard::outside_runtime(
            [&]() -> Result<std::optional<std::chrono::steady_clock::time_point>> {
                try {
                    return runtime::block_on(manager->live_engine_since(id));
                } catch (const std::exception& e) {
                    return fail(e.what());
                }
            });
        return since && *since && std::chrono::steady_clock::now() < **since + kEngineReadyWait;
    };
    Result<std::string> text =
        id == "whisper_base"
            ? transcribe_via_whisper_http(whisper_wav(samples, sample_rate), manager->port(),
                                          kWhisperHttpTimeout, retry)
            : transcribe_via_websocket(websocket_payload(samples, sample_rate), manager->port(),
                                       ws_limits_, retry);
    if (!text) return std::unexpected(std::move(text.error()));

    TranscriptionResult result;
    result.text = std::string(text::trim(*text));
    result.language = "unknown";
    result.cold_start_ms = *cold;
    result.confidence = 0.9f;
    return result;
}

}  // namespace orvel::stt
