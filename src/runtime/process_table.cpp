/*
 * Walks a proc-style directory, keeps the entries whose names are process ids, and reads a name
 * and an executable link for each. An entry whose comm file cannot be opened is dropped, while an
 * unreadable command line or link only leaves that entry with less detail.
 */
#include "runtime/process_table.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace orvel::runtime {
namespace {

std::optional<std::uint32_t> pid_of(const std::string& name) {
    // Ten digits are enough for the largest 32-bit id, 4294967295, and keep the 64-bit sum from
    // overflowing.
    if (name.empty() || name.size() > 10) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v == 0 || v > 0xffffffffu) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::optional<std::string> read_small(const std::filesystem::path& path, std::size_t cap) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string out(cap, '\0');
    in.read(out.data(), static_cast<std::streamsize>(cap));
    // A file shorter than cap is no failure: the string is cut to the bytes that arrived.
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

// The kernel keeps 15 bytes of a name; the command line's first word, when it
// starts with them, gives the rest.
std::string full_name(std::string comm, const std::filesystem::path& dir) {
    if (comm.size() < 15) return comm;
    auto cmdline = read_small(dir / "cmdline", 4096);
    if (!cmdline || cmdline->empty()) return comm;
    // NUL ends each argument: for comm "gnome-terminal-", the word
    // "/usr/libexec/gnome-terminal-server" gives "gnome-terminal-server".
    std::string first = cmdline->substr(0, cmdline->find('\0'));
    auto slash = first.rfind('/');
    if (slash != std::string::npos) first.erase(0, slash + 1);
    return first.starts_with(comm) ? first : comm;
}

}  // namespace

std::vector<ProcessEntry> process_snapshot(const std::filesystem::path& proc_root) {
    std::vector<ProcessEntry> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(proc_root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        auto pid = pid_of(it->path().filename().string());
        if (!pid) continue;
        auto comm = read_small(it->path() / "comm", 256);
        if (!comm) continue;
        while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\0')) comm->pop_back();
        ProcessEntry e;
        e.pid = *pid;
        e.name = full_name(std::move(*comm), it->path());
        // Has its own error code, so an unreadable link does not end the loop, which stops on ec.
        std::error_code link_ec;
        auto exe = std::filesystem::read_symlink(it->path() / "exe", link_ec);
        if (!link_ec && !exe.empty()) e.exe_path = exe.string();
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace orvel::runtime
