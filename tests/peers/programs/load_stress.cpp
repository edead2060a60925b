// A bounded stand-in for a parallel compile: what such a build does to the
// rest of a desktop, without the build. It spins every core, churns memory
// (maps, touches and unmaps blocks, keeping one resident set warm) and writes
// and fsyncs files in a scratch folder, then stops by itself.
//
//   orvel-load-stress --dir DIR [--seconds S] [--cpu N] [--memory-mb M] [--io N]
//
// Defaults: 60 s, one spinner per core it may run on (a pinned run gets no
// more spinners than its cores), 512 MiB of memory, 2 writers. Prints
// "ready" on stdout once every worker runs. Exits 2 on a bad option.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_stop{false};

void spin() {
    volatile std::uint64_t x = 1;
    while (!g_stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 100000; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
    }
}

// Maps a fresh block, writes every page (each write is a page fault that
// needs a zeroed page), unmaps it again, and every round rewrites a resident
// block too, so the kernel keeps finding, zeroing and freeing pages.
void churn_memory(std::size_t bytes) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t half = bytes / 2;
    void* resident =
        ::mmap(nullptr, half, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (resident == MAP_FAILED) resident = nullptr;
    std::uint8_t round = 0;
    while (!g_stop.load(std::memory_order_relaxed)) {
        ++round;
        void* fresh =
            ::mmap(nullptr, half, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fresh != MAP_FAILED) {
            auto* p = static_cast<std::uint8_t*>(fresh);
            for (std::size_t off = 0; off < half && !g_stop.load(std::memory_order_relaxed);
                 off += static_cast<std::size_t>(page)) {
                p[off] = round;
            }
            ::munmap(fresh, half);
        }
        if (resident) {
            auto* r = static_cast<std::uint8_t*>(resident);
            for (std::size_t off = 0; off < half && !g_stop.load(std::memory_order_relaxed);
                 off += static_cast<std::size_t>(page)) {
                r[off] = round;
            }
            // Give half of it back now and then: the next round faults it in again.
            if (round % 4 == 0) ::madvise(resident, half / 2, MADV_DONTNEED);
        }
    }
    if (resident) ::munmap(resident, half);
}

// Writes 8 MiB files in 256 KiB pieces, fsyncs each and removes it.
void churn_files(const std::filesystem::path& dir, int index) {
    std::vector<char> chunk(256 * 1024);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + index);
    const auto path = dir / ("stress-" + std::to_string(::getpid()) + "-" + std::to_string(index));
    while (!g_stop.load(std::memory_order_relaxed)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        for (int i = 0; i < 32 && !g_stop.load(std::memory_order_relaxed); ++i) {
            if (::write(fd, chunk.data(), chunk.size()) < 0) break;
            if (i % 8 == 7) ::fdatasync(fd);
        }
        ::fsync(fd);
        ::close(fd);
        ::unlink(path.c_str());
    }
    ::unlink(path.c_str());
}

long usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1L, static_cast<long>(std::thread::hardware_concurrency()));
}

bool parse_number(const char* text, long& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || v < 0) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long seconds = 60, cpu = usable_cores(), memory_mb = 512, io = 2;
    std::filesystem::path dir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "missing value for %s\n", argv[i]);
            return 2;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (arg == "--dir") {
            dir = value;
        } else if (arg == "--seconds") {
            ok = parse_number(value, seconds);
        } else if (arg == "--cpu") {
            ok = parse_number(value, cpu);
        } else if (arg == "--memory-mb") {
            ok = parse_number(value, memory_mb);
        } else if (arg == "--io") {
            ok = parse_number(value, io);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "bad option %s %s\n", arg.data(), value);
            return 2;
        }
    }
    if (dir.empty() || !std::filesystem::is_directory(dir)) {
        std::fprintf(stderr, "--dir must name an existing folder\n");
        return 2;
    }
    // Never more than 4 GiB and two minutes, whatever a caller asks.
    memory_mb = std::min(memory_mb, 4096L);
    seconds = std::min(seconds, 120L);

    std::vector<std::thread> workers;
    for (long i = 0; i < cpu; ++i) workers.emplace_back(spin);
    const long memory_workers = memory_mb > 0 ? 2 : 0;
    for (long i = 0; i < memory_workers; ++i) {
        workers.emplace_back(churn_memory,
                             static_cast<std::size_t>(memory_mb) * 1024 * 1024 / memory_workers);
    }
    for (long i = 0; i < io; ++i) workers.emplace_back(churn_files, dir, static_cast<int>(i));
    std::printf("ready\n");
    std::fflush(stdout);

    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_stop.store(true);
    for (auto& w : workers) w.join();
    return 0;
}
