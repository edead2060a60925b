#pragma once
// A snapshot of the system's process table from /proc: id, name and
// executable of every process this user may see.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvel::runtime {

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::string name;  // the kernel's name, widened from the command line when cut at 15
    std::optional<std::string> exe_path;
};

// In the order /proc lists them; processes that end while being read are
// left out.
std::vector<ProcessEntry> process_snapshot(const std::filesystem::path& proc_root = "/proc");

}  // namespace orvel::runtime
