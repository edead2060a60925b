#include "peers/load_stress.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "test_paths.hpp"

namespace orvel::test {

LoadStress::LoadStress(const std::filesystem::path& scratch_dir, LoadStressOptions options) {
    std::vector<std::string> argv{
        (std::filesystem::path(ORVEL_BINARY_DIR) / "tests" / "orvel-load-stress").string(),
        "--dir",
        scratch_dir.string(),
        "--seconds",
        std::to_string(options.length.count()),
        "--memory-mb",
        std::to_string(options.memory_mb),
        "--io",
        std::to_string(options.io_workers)};
    // Without a count the program takes one spinner per core it may run on.
    if (options.cpu_workers > 0) {
        argv.push_back("--cpu");
        argv.push_back(std::to_string(options.cpu_workers));
    }
    SpawnOptions spawn;
    spawn.pipe_stdout = true;
    process_ = PeerProcess(std::move(argv), spawn);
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
