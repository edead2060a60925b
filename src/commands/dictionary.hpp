#pragma once
// The settings window's custom-dictionary commands: list, add, rename and
// delete terms in data.db, and check a text-replacement rule's pattern.
// Each command opens its own database connection.
#include <string>

#include "ipc/dispatcher.hpp"
#include "runtime/runtime.hpp"

namespace orvel::commands {

inline constexpr const char* TERM_EMPTY_MSG = "Term cannot be empty";
inline constexpr const char* PATTERN_EMPTY_MSG = "Word or phrase cannot be empty";

// Compiles the trimmed pattern case-insensitively when it is a regular
// expression; the error texts the window shows ("Invalid pattern: ...").
Result<void> validate_replacement_pattern_text(const std::string& pattern, bool is_regex);

// The bodies, run on the calling thread; the command table runs them on the
// blocking pool (a locked database may keep a statement waiting 2.5 s).
ipc::Answer get_dictionary_entries(ipc::Invocation& call);
ipc::Answer add_dictionary_entry(ipc::Invocation& call);
ipc::Answer delete_dictionary_entry(ipc::Invocation& call);
ipc::Answer update_dictionary_entry(ipc::Invocation& call);
ipc::Answer validate_replacement_pattern(ipc::Invocation& call);

// A body of the kind above as an asynchronous command on the blocking pool.
template <ipc::Answer (*Body)(ipc::Invocation&)>
runtime::Task<ipc::Answer> on_blocking_pool(ipc::Invocation call) {
    co_return co_await runtime::blocking([&call] { return Body(call); });
}

}  // namespace orvel::commands
