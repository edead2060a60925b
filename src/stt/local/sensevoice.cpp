#include "stt/local/sensevoice.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "config/latency_trace.hpp"
#include "log/log.hpp"
#include "runtime/runtime_guard.hpp"
#include "stt/local/engine_link.hpp"
#include "stt/local/engine_port.hpp"
#include "stt/local/local_engine_manager.hpp"
#include "stt/local/local_protocol_http.hpp"

namespace orvel::stt {
using namespace std::chrono_literals;
namespace {

constexpr auto kReadyPoll = 25ms;
// How long past the caller's deadline a reply is still awaited: the
// caller's own give-up comes first and stops the exchange, this only bounds
// the wait when that stop is missed.
constexpr auto kGiveUpMargin = 2s;

std::uint32_t ms_since(std::chrono::steady_clock::time_point t) {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
            .count());
}

// Waits until the model's engine itself listens on the port; gives its pid.
runtime::Task<Result<pid_t>> await_own_listener(std::shared_ptr<LocalModelManager> manager,
                                                std::string model_id, bool starting,
                                                std::chrono::milliseconds ready_wait) {
    const std::uint16_t port = manager->port();
    while (true) {
        auto engine = co_await manager->live_engine(model_id);
        auto held = engine_port_holders(engine ? engine->pid : -1, port);
        if (!held) {
            log::warn(kSenseVoiceLogTarget, "Cannot tell who holds local engine port {}: {}", port,
                      held.error().to_string());
            co_return std::unexpected(std::move(held.error()));
        }
        if (engine && held->holder == PortHolder::Engine) co_return engine->pid;

        const bool in_time =
            engine && std::chrono::steady_clock::now() < engine->started + ready_wait;
        if (held->holder == PortHolder::Other && (!in_time || held->engine_listens)) {
            log::warn(kSenseVoiceLogTarget,
                      "Local engine port {} is held by another program; nothing sent", port);
            co_return fail(engine_port_taken_message(port));
        }
        if (!engine) {
            if (starting) {
                log::warn(kSenseVoiceLogTarget, "Local STT server for {} exited while starting",
                          model_id);
            } else {
                log::warn(kSenseVoiceLogTarget, "Local STT server for {} is not running", model_id);
            }
            co_return local_server_down();
        }
        if (!in_time) {
            log::warn(kSenseVoiceLogTarget, "Local STT server for {} did not listen within {} ms",
                      model_id, ready_wait.count());
            co_return local_server_down();
        }
        co_await runtime::sleep_for(kReadyPoll);
    }
}

// Runs a task of the shared run time to its end from the calling thread;
// from a run-time thread it moves to a worker first.
template <class T, class Make>
Result<T> on_shared_runtime(Make make) {
    return runtime_guard::outside_runtime([&]() -> Result<T> {
        try {
            return runtime::block_on(make());
        } catch (const std::exception& e) {
            return fail(std::string("Local engine call failed: ") + e.what());
        }
    });
}

}  // namespace

std::string_view local_provider_label(std::string_view model_id) {
    if (model_id == "sensevoice") return "SenseVoice (Local)";
    if (model_id == "whisper_base") return "Whisper Base (Local)";
    if (model_id == "moonshine_small") return "Moonshine Small (Local)";
    if (model_id == "parakeet_tdt_06b") return "Parakeet TDT 0.6B (Local)";
    return "Local STT";
}

std::string engine_port_taken_message(std::uint16_t port) {
    return fmt::format(
        "Port {} on 127.0.0.1 is in use by another program, so the local speech engine cannot "
        "use it; nothing was sent. Close that program and try again.",
        port);
}

runtime::Task<Result<ReadyEngine>> ensure_server_running(std::shared_ptr<LocalModelManager> manager,
                                                         std::string model_id,
                                                         std::chrono::milliseconds ready_wait) {
    ReadyEngine ready;
    const bool running = manager->get_status(model_id).kind == ModelStatus::Kind::Running;
    const auto started = std::chrono::steady_clock::now();
    if (!running) {
        log::info(kSenseVoiceLogTarget, "Local STT server for {} not running, starting it...",
                  model_id);
        auto start = co_await manager->start_model(model_id);
        if (!start) co_return std::unexpected(std::move(start.error()));
    }
    // A warm engine that holds its port passes at the first look.
    auto pid = co_await await_own_listener(manager, model_id, !running, ready_wait);
    if (!pid) co_return std::unexpected(std::move(pid.error()));
    ready.pid = *pid;
    if (!running) ready.cold_start_ms = ms_since(started);
    co_return ready;
}

SenseVoiceProvider::SenseVoiceProvider(EngineHost host, std::filesystem::path model_path,
                                       std::string model_id, LocalExchangeLimits limits)
    : host_(std::move(host)),
      model_path_(std::move(model_path)),
      model_id_(std::move(model_id)),
      limits_(limits) {}

Result<TranscriptionResult> SenseVoiceProvider::transcribe_blocking(
    std::span<const float> samples, std::uint32_t sample_rate, std::optional<std::string_view>,
    std::optional<std::string_view>) {
    std::shared_ptr<LocalModelManager> manager = host_.manager;
    if (!manager) return fail("Local model manager not available");
    const std::string id = model_id_;

    // The start runs on the shared run time, where the engine's watcher lives
    // on after this call.
    auto ready = on_shared_runtime<ReadyEngine>([&] { return ensure_server_running(manager, id); });
    if (!ready) return std::unexpected(std::move(ready.error()));
    config::latency_trace_write("stt_engine_checked");
    const pid_t pid = ready->pid;
    // Given up while the engine was still starting: nothing is sent.
    if (attempt_bounds().cancel && attempt_bounds().cancel->is_cancelled())
        return fail("cancelled");

    // A refused connection is tried again while the same engine lives, is
    // young enough to still be loading its model, and still holds the port.
    ConnectRetry retry = [manager, id, pid]() {
        auto engine = on_shared_runtime<std::optional<LocalModelManager::LiveEngine>>(
            [&] { return manager->live_engine(id); });
        if (!engine || !*engine || (*engine)->pid != pid) return false;
        if (std::chrono::steady_clock::now() >= (*engine)->started + kEngineReadyWait) return false;
        auto held = engine_port_holders(pid, manager->port());
        return held && held->holder == PortHolder::Engine;
    };
    // The reply is not awaited past the moment the caller gives up (with a
    // margin, so that the caller's own deadline comes first and stops it).
    LocalExchangeLimits limits = limits_;
    limits.ws.stop = attempt_bounds().cancel;
    if (attempt_bounds().deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *attempt_bounds().deadline + kGiveUpMargin - std::chrono::steady_clock::now());
        const auto bounded = std::max(left, std::chrono::milliseconds(1));
        limits.ws.reply = std::min(limits.ws.reply, bounded);
        limits.http = std::min(limits.http, bounded);
    }
    ExchangeReport report;
    const WsPayload payload(samples, sample_rate);
    std::optional<net::WsClient> opened;
    if (host_.links && id != "whisper_base") opened = host_.links->take(pid);
    Result<std::string> text =
        id == "whisper_base"
            ? transcribe_via_whisper_http(whisper_wav(samples, sample_rate), manager->port(),
                                          limits.http, retry, &report, attempt_bounds().cancel)
        : opened
            ? transcribe_via_link(std::move(*opened), payload.parts(), manager->port(), limits.ws,
                                  retry, &report)
            : transcribe_via_websocket(payload.parts(), manager->port(), limits.ws, retry, &report);
    // Stopped waiting for the reply once the deadline had passed: the engine
    // has the recording and did not answer in time, and the caller's retry
    // must not find it again.
    const bool given_up = report.stopped_awaiting_reply && attempt_bounds().deadline &&
                          std::chrono::steady_clock::now() >= *attempt_bounds().deadline;
    if (report.timed_out || given_up) {
        // Frozen, not dead: the watcher would never notice, and every later
        // dictation would wait on it again.
        log::warn(kSenseVoiceLogTarget, "Local STT server for {} stopped answering, replacing it",
                  id);
        (void)on_shared_runtime<bool>([&] { return manager->end_unresponsive_engine(id, pid); });
    }
    if (!text) return std::unexpected(std::move(text.error()));

    TranscriptionResult result;
    result.text = std::string(text::trim(*text));
    result.language = "unknown";
    result.cold_start_ms = ready->cold_start_ms;
    result.confidence = 0.9f;
    return result;
}

}  // namespace orvel::stt
