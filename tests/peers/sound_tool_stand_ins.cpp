/*
 * Builds two shell scripts that log their name, hang and fail, puts their folder ahead on PATH,
 * and reads the log back as a list of runs.
 */
#include "peers/sound_tool_stand_ins.hpp"

#include <cstdlib>
#include <sstream>

#include "peers/test_env.hpp"

namespace orvel::test {

HangingSoundTools::HangingSoundTools(const std::filesystem::path& dir, std::chrono::seconds hang)
    : record_(dir / "sound-tool-runs.txt") {
    std::filesystem::create_directories(dir);
    // A record left in a reused folder would count as runs of this object.
    std::filesystem::remove(record_);
    for (const char* tool : {"pactl", "pw-dump"}) {
        const auto script = dir / tool;
        // The name is written before the sleep, so a run killed while hanging still counts.
        write_file(script, "#!/bin/sh\necho " + std::string(tool) + " >> '" + record_.string() +
                               "'\nsleep " + std::to_string(hang.count()) + "\nexit 1\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    // The old PATH stays behind the folder, so the scripts still find sleep.
    path_.set("PATH", dir.string() + ":" + (path ? path : "/usr/bin:/bin"));
}

std::vector<std::string> HangingSoundTools::runs() const {
    std::vector<std::string> out;
    std::istringstream lines(read_file(record_));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

}  // namespace orvel::test
