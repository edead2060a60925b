/*
 * Starts a named, detached thread and keeps exceptions inside it: the wrapper logs what `body`
 * throws, since an exception leaving a thread's function would end the whole program.
 */
#include "runtime/thread.hpp"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>

#include "log/log.hpp"

namespace orvel::runtime {
namespace {

constexpr std::string_view kThreadLog = "orvel_voice::runtime";
constexpr std::size_t kThreadNameBytes = 15;

}  // namespace

Result<void> spawn_detached_thread(std::string name, std::function<void()> body) {
    // pthread_setname_np refuses longer names outright, so a 20-byte name is cut to its first 15
    // bytes and still shows.
    if (name.size() > kThreadNameBytes) name.resize(kThreadNameBytes);
    try {
        std::thread([name, body = std::move(body)] {
            pthread_setname_np(pthread_self(), name.c_str());
            try {
                body();
            } catch (const std::exception& e) {
                log::error(kThreadLog, "Thread {} ended by an exception: {}", name, e.what());
            } catch (...) {
                log::error(kThreadLog, "Thread {} ended by an unknown exception", name);
            }
        }).detach();
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return {};
}

}  // namespace orvel::runtime
