/*
 * Builds the Error values for an off-runtime worker that threw or could not be started.
 */
#include "runtime/runtime_guard.hpp"

#include <string_view>

#include "log/log.hpp"

namespace orvel::runtime_guard::detail {
namespace {
constexpr std::string_view kTarget = "orvel_voice::runtime_guard";
}

Error worker_panicked(std::exception_ptr failure) {
    try {
        // Rethrowing gives access to the exception's message, which goes only to the log; a null
        // pointer logs nothing, and the same Error is returned.
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        log::error(kTarget, "off-runtime worker failed: {}", e.what());
    } catch (...) {
        log::error(kTarget, "off-runtime worker failed");
    }
    return Error("off-runtime worker panicked");
}

Error worker_not_started(const std::system_error& error) {
    return Error(fmt::format("could not start off-runtime worker: {}", error.what()));
}

}  // namespace orvel::runtime_guard::detail
