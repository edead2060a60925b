#include "peers/load_stress.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

#include "test_paths.hpp"

namespace orvel::test {

LoadStress::LoadStress(const std::filesystem::path& scratch_dir, LoadStressOptions options) {
    const int cpu = options.cpu_workers > 0
                        ? options.cpu_workers
                        : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    SpawnOptions spawn;
    spawn.pipe_stdout = true;
    process_ = PeerProcess(
        {(std::filesystem::path(ORVEL_BINARY_DIR) / "tests" / "orvel-load-stress").string(),
         "--dir", scratch_dir.string(), "--seconds", std::to_string(options.length.count()),
         "--cpu", std::to_string(cpu), "--memory-mb", std::to_string(options.memory_mb), "--io",
         std::to_string(options.io_workers)},
        spawn);
    const auto line = process_.read_line(30s);
    if (!line || *line != "ready") {
        process_.stop();
        throw std::runtime_error("orvel-load-stress did not start");
    }
}

LoadStress::~LoadStress() {
    process_.stop(1s);
}

}  // namespace orvel::test
