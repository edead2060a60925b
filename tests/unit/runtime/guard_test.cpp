/*
 * Checks two process-wide helpers: one that moves work off the io threads, and one that opens a
 * single shared X11 connection. The first group compares thread ids and thread counts to tell
 * inline work from moved work, and looks at how thrown exceptions come back as error results. The
 * display group runs in forked children, because the connection lasts as long as its process.
 * There several threads ask at once, the captured log lines are counted, and the verdict travels
 * back as the exit code.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "peers/captured_log.hpp"
#include "runtime/process.hpp"
#include "runtime/runtime.hpp"
#include "runtime/runtime_guard.hpp"
#include "runtime/x11_display.hpp"
#include "support.hpp"

namespace orvel::runtime {
namespace {

using namespace std::chrono_literals;

std::size_t thread_count() {
    std::size_t n = 0;
    // Linux keeps one directory per live thread here, so the number of entries is the number of
    // threads.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

TEST(OutsideRuntime, PlainThreadRunsTheWorkInlineWithoutANewThread) {
    const auto caller = std::this_thread::get_id();
    const auto threads_before = thread_count();
    auto r =
        runtime_guard::outside_runtime([&]() -> Result<std::pair<std::thread::id, std::size_t>> {
            // Counted inside the work, while a helper thread would still be alive; a count taken
            // afterwards would miss a worker that had already ended.
            return std::pair{std::this_thread::get_id(), thread_count()};
        });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, caller);
    EXPECT_EQ(r->second, threads_before);
}

TEST(OutsideRuntime, InsideTheRunTimeTheWorkRunsOnAWorkerThread) {
    struct Seen {
        std::thread::id caller, worker;
        // Starts as true, so the check below passes only if the work really ran and wrote its
        // answer.
        bool worker_in_runtime = true;
    };
    auto seen = block_on([]() -> Task<Seen> {
        Seen s;
        s.caller = std::this_thread::get_id();
        auto r = runtime_guard::outside_runtime([&] {
            s.worker = std::this_thread::get_id();
            s.worker_in_runtime = in_runtime();
            return 1;
        });
        EXPECT_TRUE(r.has_value());
        co_return s;
    }());
    EXPECT_NE(seen.worker, seen.caller);
    EXPECT_FALSE(seen.worker_in_runtime);
}

TEST(OutsideRuntime, FailingWorkBecomesAnErrorAndTheTaskGoesOn) {
    auto outcome = block_on([]() -> Task<std::vector<std::string>> {
        std::vector<std::string> seen;
        auto thrown = runtime_guard::outside_runtime(
            []() -> Result<int> { throw std::runtime_error("engine crashed"); });
        seen.push_back(thrown ? "value" : thrown.error().message());
        // An int is not a std::exception, so the guard has to catch everything; both throws give
        // the same fixed message, without the text of the exception.
        auto odd = runtime_guard::outside_runtime([]() -> Result<int> { throw 42; });
        seen.push_back(odd ? "value" : odd.error().message());
        // An error the work returns is its own, passed through untouched.
        auto returned =
            runtime_guard::outside_runtime([]() -> Result<int> { return fail("engine busy"); });
        seen.push_back(returned ? "value" : returned.error().message());
        auto void_work = runtime_guard::outside_runtime([] {});
        seen.push_back(void_work ? "void ok" : void_work.error().message());
        seen.push_back("continued");
        co_return seen;
    }());
    EXPECT_EQ(outcome, (std::vector<std::string>{"off-runtime worker panicked",
                                                 "off-runtime worker panicked", "engine busy",
                                                 "void ok", "continued"}));
}

constexpr std::string_view kDisplayTarget = "orvel_voice::x11_display";

std::vector<orvel::test::LogLine> display_logs() {
    auto all = orvel::test::CapturedLog::instance().lines();
    std::erase_if(all, [](const auto& r) { return r.target != kDisplayTarget; });
    return all;
}

// The shared display is opened once per process, so each case runs in a
// forked child of its own and reports through its exit code.
void first_requests_from_many_threads(bool expect_connected) {
    orvel::test::CapturedLog::instance().clear();
    constexpr int kThreads = 6;
    // Holds the threads until all six have arrived, so their first requests overlap.
    std::barrier start(kThreads);
    std::vector<_XDisplay*> seen(kThreads);
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Each thread writes only its own slot, so the vector needs no lock; the repeats also
            // cover requests made after the outcome is settled.
            for (int k = 0; k < 3; ++k) seen[i] = shared_x11_display().display();
        });
    }
    // Destroying the jthreads joins them, so every slot and log line is written before the reads
    // below.
    threads.clear();
    auto logs = display_logs();
    bool same = std::all_of(seen.begin(), seen.end(), [&](auto* d) { return d == seen[0]; });
    // All six pointers must be equal, and null or not as expected. One log line in total means the
    // 18 requests led to one reported attempt.
    bool ok = same && (seen[0] != nullptr) == expect_connected && logs.size() == 1;
    if (ok && expect_connected) {
        ok = logs[0].level == log::Level::Info &&
             logs[0].message == "Linux: shared X11 display connected";
    } else if (ok) {
        ok = logs[0].level == log::Level::Warn &&
             logs[0].message == "Linux: XOpenDisplay for shared queries failed";
    }
    for (const auto& r : logs) fprintf(stderr, "log: %s\n", r.message.c_str());
    // _Exit skips static destructors and atexit handlers, so nothing after the checks can change
    // the exit code.
    std::_Exit(ok ? 0 : 1);
}

TEST(SharedX11DisplayDeathTest, WithoutDisplayWarnsOnceAndNeverRetries) {
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            first_requests_from_many_threads(false);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SharedX11DisplayDeathTest, WithXvfbConnectsOnce) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    ProcessSpec spec;
    // With -displayfd 1 the server picks a free display and prints its number on stdout when
    // ready, so reading that line also waits for the start.
    spec.argv = {"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten",
                 "tcp",           "-screen",    "0", "64x64x24"};
    spec.stderr_mode = Output::Null;
    auto xvfb = ChildProcess::spawn(spec);
    ASSERT_TRUE(xvfb) << xvfb.error().to_string();
    LineReader lines(xvfb->take_stdout());
    auto number = lines.next(20s);
    ASSERT_TRUE(number && *number) << "Xvfb gave no display number";
    const std::string display = ":" + **number;
    EXPECT_EXIT(
        {
            setenv("DISPLAY", display.c_str(), 1);
            first_requests_from_many_threads(true);
        },
        ::testing::ExitedWithCode(0), "");
    // The forked child needs the server, so it ends only after EXPECT_EXIT has collected the exit
    // code.
    xvfb->terminate();
}

}  // namespace
}  // namespace orvel::runtime
