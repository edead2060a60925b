// A settings save on a full disk: a real small file system (tmpfs in a mount
// namespace of the test's own child) filled to its last page. The save fails
// with its message, config.json keeps what it held, and no empty
// config.json.tmp is left for the next start to find.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/config_manager.hpp"
#include "peers/isolated_env.hpp"
#include "peers/test_env.hpp"

namespace orvel::config {
namespace {

namespace fs = std::filesystem;

// Why the child gave up, by its exit status.
constexpr int kNoMount = 90, kNoLoad = 91, kSaved = 92, kTempLeft = 93, kConfigChanged = 94,
              kWrongError = 95;

std::string full_disk_outcome(int code) {
    switch (code) {
        case 0: return "ok";
        case kNoMount: return "no private tmpfs (needs root)";
        case kNoLoad: return "the settings did not load";
        case kSaved: return "the save succeeded on a full disk";
        case kTempLeft: return "config.json.tmp was left behind";
        case kConfigChanged: return "config.json changed";
        case kWrongError: return "the save failed with another message";
        default: return "exit " + std::to_string(code);
    }
}

// Writes until the file system says it is full.
void fill_up(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string chunk(4096, 'x');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
}

[[noreturn]] void save_on_a_full_disk(const fs::path& mount_point) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=2m,mode=0700") != 0)
        ::_exit(kNoMount);
    const fs::path dir = mount_point / "data";
    ::setenv("ORVEL_CONFIG_DIR", dir.c_str(), 1);
    auto manager = ConfigManager::load();
    if (!manager) ::_exit(kNoLoad);
    const std::string before = test::read_file(dir / "config.json");
    fill_up(mount_point / "filler");
    AppConfig record = manager->snapshot();
    record.min_hold_ms = 777;
    auto saved = manager->save(std::move(record));
    if (saved) ::_exit(kSaved);
    if (fs::exists(fs::symlink_status(dir / "config.json.tmp"))) ::_exit(kTempLeft);
    if (test::read_file(dir / "config.json") != before) ::_exit(kConfigChanged);
    if (saved.error().message().find("Failed to write temp config") == std::string::npos)
        ::_exit(kWrongError);
    ::_exit(0);
}

TEST(ConfigOnAFullDisk, AFailedSaveLeavesNoTemporaryFile) {
    test::IsolatedEnv env("orvel-full-disk");
    const fs::path mount_point = env.make_dir("small");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) save_on_a_full_disk(mount_point);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(full_disk_outcome(WEXITSTATUS(status)), "ok");
}

}  // namespace
}  // namespace orvel::config
