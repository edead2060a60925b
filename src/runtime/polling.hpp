#pragma once
// A context of its own, run by one thread ("orvel-poll"), for a loop that
// wakes several times a second however idle the program is. On the pool of
// io() every timer wakes two threads (the one that takes the timer hands the
// reactor to the other); here a pass wakes one. A pass that waits holds up
// every other loop on this thread: longer work belongs on io().
#include "runtime/runtime.hpp"

namespace orvel::runtime {

// Started and stopped with the pools (start(), shutdown()).
asio::io_context& poll_io();
// Starts a detached coroutine on poll_io(); exceptions are logged.
void spawn_polling(asio::awaitable<void> task, const char* what = "task");

}  // namespace orvel::runtime
