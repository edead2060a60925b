/*
 * Takes the resident page count from a process's statm file and turns it into bytes.
 */
#include "runtime/process_memory.hpp"

#include <unistd.h>

#include <fstream>
#include <string>

namespace orvel::runtime {

std::optional<std::uint64_t> resident_memory_bytes(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
    std::uint64_t size_pages = 0;
    std::uint64_t resident_pages = 0;
    if (!(in >> size_pages >> resident_pages)) return std::nullopt;
    // sysconf returns -1 on failure, hence the fallback; 300 pages of 4096 bytes give 1228800.
    const long page = ::sysconf(_SC_PAGESIZE);
    return resident_pages * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

}  // namespace orvel::runtime
