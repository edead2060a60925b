#pragma once
// Stand-ins for the sound server's tools, first on PATH for the object's
// lifetime: `pactl` and `pw-dump` write their name to a record and then hang
// for a while before failing, as a hung sound server would. A road that must
// never ask the sound server shows it by leaving the record empty.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "peers/isolated_env.hpp"

namespace orvel::test {

class HangingSoundTools {
public:
    // The scripts go into `dir` (made when missing).
    explicit HangingSoundTools(const std::filesystem::path& dir,
                               std::chrono::seconds hang = std::chrono::seconds(5));
    HangingSoundTools(const HangingSoundTools&) = delete;
    HangingSoundTools& operator=(const HangingSoundTools&) = delete;

    // One tool name per run so far, in order.
    std::vector<std::string> runs() const;

private:
    std::filesystem::path record_;
    ScopedEnv path_;
};

}  // namespace orvel::test
