// 200 characters into a real xterm under Xvfb (openbox running) by the
// clipboard paste road, the typing road (the default 10 ms delay and no
// delay) and `xdotool type` (its default 12 ms delay) in the same run. Each
// iteration is timed from the call until the terminal holds the whole text
// (the paste call itself returns later, once it has given the clipboard
// back); for xdotool until the terminal's output stops growing, since it
// garbles non-ASCII text. Compare the times: xdotool_type / ours is the
// ratio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "injection/text_injector.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/xvfb_display.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace inj = orvel::injection;
namespace t = orvel::test;

// 200 characters, a few of them beyond ASCII as dictated text has.
std::string sample_text() {
    const std::string base = "Grüße aus Köln, the quick brown fox jumps over the lazy dog. ";
    std::string out;
    std::size_t i = 0;
    for (int chars = 0; chars < 200; ++chars) {
        std::size_t len = 1;
        while (i + len < base.size() && (static_cast<unsigned char>(base[i + len]) & 0xC0) == 0x80)
            ++len;
        out.append(base, i, len);
        i = (i + len) % base.size();
    }
    return out;
}

struct Desk {
    t::IsolatedEnv env{"orvel-bench-inject"};
    t::XvfbDisplay display{env, {.window_manager = true}};
    int counter = 0;

    // An xterm that records its input raw and pastes CLIPBOARD on Ctrl+V.
    struct Target {
        t::PeerProcess xterm;
        std::filesystem::path out;
        std::string text() const { return t::read_file(out); }
    };
    Target target() {
        Target tg;
        const std::string title = "bench-target-" + std::to_string(++counter);
        tg.out = env.make_dir(title) / "out.txt";
        t::SpawnOptions spawn;
        spawn.env = {{"LANG", "C.UTF-8"}, {"LC_ALL", std::nullopt}};
        tg.xterm = t::PeerProcess(
            {"xterm", "-u8", "-title", title, "-xrm",
             "XTerm*VT100.translations: #override Ctrl <Key>v: insert-selection(CLIPBOARD)", "-e",
             "sh", "-c", "stty raw -echo; exec cat > \"$0\"", tg.out.string()},
            spawn);
        std::vector<unsigned long> ids;
        t::wait_until(
            [&] {
                ids = display.find_windows(title);
                return !ids.empty() && std::filesystem::exists(tg.out);
            },
            20s);
        if (!ids.empty())
            t::run_command({"xdotool", "windowactivate", "--sync", std::to_string(ids.front())},
                           10s);
        std::this_thread::sleep_for(300ms);
        return tg;
    }
};

std::unique_ptr<Desk> g_desk;

Desk& desk() {
    if (!g_desk) g_desk = std::make_unique<Desk>();
    return *g_desk;
}

// Watches the terminal from the moment the insert starts: the paste call
// returns only after it has given the clipboard back, well after the text
// arrived, so the text's arrival is what is timed.
class ArrivalWatch {
public:
    ArrivalWatch(const Desk::Target& target, const std::string& text)
        : thread_([this, &target, &text] {
              const auto limit = Clock::now() + 60s;
              while (!stop_ && Clock::now() < limit) {
                  if (target.text() == text) {
                      at_ = Clock::now();
                      return;
                  }
                  std::this_thread::sleep_for(2ms);
              }
          }) {}
    ~ArrivalWatch() { finish(); }
    // The moment the whole text was there, once the watch has seen it.
    std::optional<Clock::time_point> wait() {
        if (thread_.joinable()) thread_.join();
        return at_;
    }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::optional<Clock::time_point> at_;
    std::thread thread_;
};

// `done` gives the moment the text was complete.
template <class Send, class Done>
void run_road(benchmark::State& state, Send send, Done done) {
    const std::string text = sample_text();
    for (auto _ : state) {
        auto target = desk().target();
        ArrivalWatch watch(target, text);
        const auto start = Clock::now();
        if (!send(text)) {
            state.SkipWithError("the insert failed");
            break;
        }
        const std::optional<Clock::time_point> end = done(target, watch);
        if (!end) {
            state.SkipWithError("the text did not arrive");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*end - start).count());
        watch.finish();
        target.xterm.stop();
    }
}

std::optional<Clock::time_point> arrived(const Desk::Target&, ArrivalWatch& watch) {
    return watch.wait();
}

// The last growth of the output, once it has not grown for half a second
// (xdotool has exited by then).
std::optional<Clock::time_point> settled(const Desk::Target& target, ArrivalWatch& watch) {
    watch.finish();  // xdotool garbles non-ASCII text: the exact text never comes
    std::size_t last = target.text().size();
    auto since = Clock::now();
    while (Clock::now() - since < 500ms) {
        std::this_thread::sleep_for(2ms);
        const auto now = target.text().size();
        if (now != last) {
            last = now;
            since = Clock::now();
        }
    }
    if (last == 0) return std::nullopt;
    return since;
}

void BM_PasteRoad(benchmark::State& state) {
    run_road(
        state,
        [](const std::string& text) {
            return orvel::runtime::block_on(inj::TextInjector::inject_via_clipboard(
                                                text, orvel::platform::detect_desktop_session()))
                .has_value();
        },
        arrived);
}

void BM_TypingRoad(benchmark::State& state) {
    const auto delay = static_cast<std::uint64_t>(state.range(0));
    run_road(
        state,
        [delay](const std::string& text) {
            return orvel::runtime::block_on(inj::TextInjector::inject_via_keystrokes(text, delay))
                .has_value();
        },
        arrived);
}

void BM_XdotoolType(benchmark::State& state) {
    run_road(
        state,
        [](const std::string& text) {
            return t::run_command({"xdotool", "type", "--", text}, 120s).ok();
        },
        settled);
}

BENCHMARK(BM_PasteRoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TypingRoad)
    ->Arg(10)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_XdotoolType)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The desk (Xvfb, openbox, xterms) and the run time's threads go before the
// process does; a run time left running aborts the exit.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_desk.reset();
    orvel::runtime::shutdown();
    return 0;
}
