// The engine's life as the user feels it: how long a cold start takes until
// the engine answers (the whole wait before the first exchange), how soon
// the manager notices an engine that died, and what the check that the port
// is the engine's costs each dictation. Runs the stand-in engine the tests
// build (PocketSphinx with a three-phrase grammar); skipped without it.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"
#include "stt/local/engine_port.hpp"
#include "stt/local/local_engine_manager.hpp"
#include "stt/local/runtime_installer.hpp"
#include "stt/local/sensevoice.hpp"

namespace {

using namespace orvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path stand_in() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path() / "tests" / "orvel-stand-in-engine";
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

std::uint16_t free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(
        io, {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(0)});
    return a.local_endpoint().port();
}

fs::path g_data_home;
std::shared_ptr<stt::LocalModelManager> g_manager;

// A data home in a temp folder with the stand-in installed as the sherpa-onnx
// runtime and a SenseVoice-shaped model; empty when the stand-in is missing.
std::shared_ptr<stt::LocalModelManager> prepared_manager() {
    if (g_manager) return g_manager;
    g_manager = [] {
        std::shared_ptr<stt::LocalModelManager> m;
        const fs::path engine = stand_in();
        if (!fs::exists(engine)) return m;
        char dir_template[] = "/tmp/orvel-bench-engine-XXXXXX";
        const char* dir = ::mkdtemp(dir_template);
        if (!dir) return m;
        g_data_home = dir;
        ::setenv("XDG_DATA_HOME", dir, 1);
        const fs::path exe = *stt::sidecar_binary_path("sherpa-onnx");
        fs::create_directories(exe.parent_path());
        fs::copy_file(engine, exe, fs::copy_options::overwrite_existing);
        fs::permissions(exe, fs::perms(0755));
        const fs::path root = fs::path(dir) / "orvel/models/sensevoice/sense-voice";
        write(root / "tokens.txt", "<s> 0\n");
        write(root / "model.int8.onnx",
              "#JSGF V1.0;\ngrammar phrases;\npublic <phrase> = hello world | open the door | "
              "send an email to john;\n");
        stt::ManagerOptions o;
        o.port = free_port();
        m = std::make_shared<stt::LocalModelManager>(std::move(o));
        return m;
    }();
    return g_manager;
}

void BM_ColdStartUntilReady(benchmark::State& state) {
    auto manager = prepared_manager();
    if (!manager) {
        state.SkipWithError("the stand-in engine is not built");
        return;
    }
    for (auto _ : state) {
        runtime::block_on(manager->stop_all_models());
        const auto t0 = Clock::now();
        auto cold = runtime::block_on(stt::ensure_server_running(manager, "sensevoice"));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!cold || !cold->cold_start_ms) {
            state.SkipWithError("the engine did not start");
            break;
        }
    }
    runtime::block_on(manager->stop_all_models());
}
BENCHMARK(BM_ColdStartUntilReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EngineExitNoticed(benchmark::State& state) {
    auto manager = prepared_manager();
    if (!manager) {
        state.SkipWithError("the stand-in engine is not built");
        return;
    }
    for (auto _ : state) {
        if (!runtime::block_on(manager->start_model("sensevoice"))) {
            state.SkipWithError("the engine did not start");
            break;
        }
        const auto pid = runtime::block_on(manager->engine_pid("sensevoice"));
        const auto t0 = Clock::now();
        ::kill(*pid, SIGKILL);
        while (manager->get_status("sensevoice").kind != stt::ModelStatus::Kind::Stopped) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    runtime::block_on(manager->stop_all_models());
}
BENCHMARK(BM_EngineExitNoticed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The check before every exchange that the port is held by the engine this
// program started: both socket tables and the engine's open files. The
// argument adds that many other listening sockets to the tables, as on a
// machine running many servers.
void BM_PortHolderCheck(benchmark::State& state) {
    auto manager = prepared_manager();
    if (!manager || !runtime::block_on(manager->start_model("sensevoice"))) {
        state.SkipWithError("the engine did not start");
        return;
    }
    auto ready = runtime::block_on(stt::ensure_server_running(manager, "sensevoice"));
    if (!ready) {
        state.SkipWithError("the engine did not listen");
        return;
    }
    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::acceptor> others;
    for (int i = 0; i < state.range(0); ++i) {
        others.emplace_back(
            io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    }
    for (auto _ : state) {
        auto held = stt::engine_port_holders(ready->pid, manager->port());
        if (!held || held->holder != stt::PortHolder::Engine) {
            state.SkipWithError("the engine does not hold its port");
            break;
        }
    }
    runtime::block_on(manager->stop_all_models());
}
BENCHMARK(BM_PortHolderCheck)->Arg(0)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace

// The engines and the run time go before the process does.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_manager.reset();
    orvel::runtime::shutdown();
    std::error_code ec;
    if (!g_data_home.empty()) std::filesystem::remove_all(g_data_home, ec);
    return 0;
}
