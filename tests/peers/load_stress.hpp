#pragma once
// A parallel compile's load on the machine while a test runs: the
// orvel-load-stress program spinning every core, churning memory and writing
// and fsyncing files in a scratch folder. It stops by itself after its time
// and is ended (with its tree) when the object goes.
#include <chrono>
#include <filesystem>

#include "peers/peer_process.hpp"

namespace orvel::test {

struct LoadStressOptions {
    std::chrono::seconds length{60};
    int cpu_workers = 0;  // 0: one per core the test may run on
    int memory_mb = 512;
    int io_workers = 2;
};

class LoadStress {
public:
    // Throws std::runtime_error when the program does not start or report ready.
    LoadStress(const std::filesystem::path& scratch_dir, LoadStressOptions options = {});
    ~LoadStress();
    LoadStress(const LoadStress&) = delete;
    LoadStress& operator=(const LoadStress&) = delete;

    bool running() { return process_.running(); }

private:
    PeerProcess process_;
};

}  // namespace orvel::test
