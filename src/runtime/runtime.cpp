/*
 * Owns the process-wide io context and its threads, a pool for blocking jobs, and a second context
 * run by one polling thread. The accessors start all of this on first use, and spawned coroutines
 * go to one of the two contexts, with their exceptions logged. Shutdown stops the contexts, joins
 * the threads, then the blocking pool, and only then destroys what they used, so a later start
 * builds everything afresh.
 */
#include "runtime/runtime.hpp"

#include <pthread.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "log/log.hpp"
#include "runtime/polling.hpp"

namespace orvel::runtime {
namespace {

constexpr std::string_view kTarget = "orvel_voice::runtime";

struct State {
    std::mutex mutex;
    std::unique_ptr<asio::io_context> io;
    // The guards keep run() from returning while a context has nothing queued.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::unique_ptr<asio::thread_pool> blocking;
    std::vector<std::thread> threads;
    std::unique_ptr<asio::io_context> poll;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> poll_guard;
    std::thread poll_thread;
    bool started = false;
};

State& state() {
    // Destroying a joinable std::thread terminates the program, so once started, shutdown() must
    // run before static destruction.
    static State s;
    return s;
}

// Set only around the io threads' run(), so it stays false on the blocking and polling threads.
thread_local bool t_in_runtime = false;

}  // namespace

void start(Options options) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // The first caller's options hold until shutdown; if io() started the pools, later options are
    // ignored.
    if (s.started) return;
    s.started = true;
    s.io = std::make_unique<asio::io_context>();
    s.guard.emplace(asio::make_work_guard(*s.io));
    s.blocking = std::make_unique<asio::thread_pool>(options.blocking_threads);
    for (std::size_t i = 0; i < options.io_threads; ++i) {
        s.threads.emplace_back([io = s.io.get()] {
            pthread_setname_np(pthread_self(), "orvel-rt");
            t_in_runtime = true;
            io->run();
            t_in_runtime = false;
        });
    }
    // One thread runs it, so it needs none of the pool's hand-overs.
    s.poll = std::make_unique<asio::io_context>(1);
    s.poll_guard.emplace(asio::make_work_guard(*s.poll));
    s.poll_thread = std::thread([poll = s.poll.get()] {
        pthread_setname_np(pthread_self(), "orvel-poll");
        poll->run();
    });
}

void shutdown() {
    auto& s = state();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(s.mutex);
        if (!s.started) return;
        s.guard.reset();
        // Makes run() return as soon as the current handlers end; handlers still queued do not
        // run.
        s.io->stop();
        // Moved out so the joins happen without the lock: a handler still finishing may call io(),
        // which takes it. Because started remains true meanwhile, that call gets the existing
        // context.
        threads = std::move(s.threads);
        s.poll_guard.reset();
        s.poll->stop();
        threads.push_back(std::move(s.poll_thread));
    }
    for (auto& t : threads) {
        if (t.joinable()) t.join();
    }
    // Not under the lock: a blocking job that ends now hands its result to
    // io(), which takes the lock, and the join waits for that job.
    s.blocking->join();
    std::lock_guard lock(s.mutex);
    s.blocking.reset();
    s.poll.reset();
    s.io.reset();
    s.started = false;
}

asio::io_context& io() {
    // The reference is valid only until shutdown() destroys the context.
    start();
    return *state().io;
}

asio::thread_pool& blocking_pool() {
    start();
    return *state().blocking;
}

bool in_runtime() {
    return t_in_runtime;
}

asio::io_context& poll_io() {
    start();
    return *state().poll;
}

namespace {

void spawn_on(asio::io_context& context, asio::awaitable<void> task, const char* what) {
    // Only the pointer is captured, so the text must outlive the task, as a string literal does.
    asio::co_spawn(context, std::move(task), [what](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            log::error(kTarget, "{} failed: {}", what, ex.what());
        } catch (...) {
            log::error(kTarget, "{} failed", what);
        }
    });
}

}  // namespace

void spawn(asio::awaitable<void> task, const char* what) {
    spawn_on(io(), std::move(task), what);
}

void spawn_polling(asio::awaitable<void> task, const char* what) {
    spawn_on(poll_io(), std::move(task), what);
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace orvel::runtime
