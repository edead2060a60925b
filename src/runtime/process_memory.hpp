#pragma once
// How much memory another process holds, as the kernel reports it.
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace orvel::runtime {

// The process's resident memory in bytes (/proc/<pid>/statm, resident pages
// times the page size); none when the system reports no such process.
std::optional<std::uint64_t> resident_memory_bytes(pid_t pid);

}  // namespace orvel::runtime
