// Reading settings-like files that may be anything, and writing private
// ones, on real temp folders.
#include "common/private_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "peers/test_env.hpp"

namespace orvel {
namespace {

namespace fs = std::filesystem;

unsigned mode_bits(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(PrivateFiles, ReadsOnlyRegularFilesUpToTheCap) {
    test::TempDir tmp("orvel-files");
    const fs::path file = tmp.path() / "a.json";
    test::write_file(file, "12345");
    EXPECT_EQ(*read_regular_file(file, 5), "12345");
    auto big = read_regular_file(file, 4);
    ASSERT_FALSE(big);
    ASSERT_TRUE(big.error().cause_as<FileRefusal>());
    EXPECT_EQ(*big.error().cause_as<FileRefusal>(), FileRefusal::too_large);
    EXPECT_EQ(big.error().message(), "larger than 4 bytes");

    // Through a link: the target is what counts.
    fs::create_symlink(file, tmp.path() / "link.json");
    EXPECT_EQ(*read_regular_file(tmp.path() / "link.json", 5), "12345");

    struct Case {
        const char* name;
        fs::path path;
    };
    ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", tmp.path() / "zero");
    for (const auto& k : {Case{"fifo", tmp.path() / "fifo"}, Case{"device", tmp.path() / "zero"},
                          Case{"device itself", "/dev/null"}}) {
        // Returns at once: a FIFO without a writer is never waited on.
        auto r = read_regular_file(k.path, 1 << 20);
        ASSERT_FALSE(r) << k.name;
        ASSERT_TRUE(r.error().cause_as<FileRefusal>()) << k.name;
        EXPECT_EQ(*r.error().cause_as<FileRefusal>(), FileRefusal::not_regular) << k.name;
    }
    // A folder and a missing file are the system's errors, not refusals.
    for (const fs::path& p : {tmp.path(), tmp.path() / "missing"}) {
        auto r = read_regular_file(p, 10);
        ASSERT_FALSE(r) << p;
        EXPECT_FALSE(r.error().cause_as<FileRefusal>()) << p;
        EXPECT_FALSE(r.error().message().empty());
    }
}

TEST(PrivateFiles, WritesAndRestrictsToTheOwner) {
    test::TempDir tmp("orvel-files");
    const mode_t old = ::umask(0);
    const fs::path file = tmp.path() / "rec.part";
    ASSERT_TRUE(write_private_file(file, "voice"));
    EXPECT_EQ(mode_bits(file), 0600u);
    ::chmod(file.c_str(), 0666);
    ASSERT_TRUE(write_private_file(file, "again"));
    EXPECT_EQ(test::read_file(file), "again");
    EXPECT_EQ(mode_bits(file), 0600u);
    // A link under the name is not written through.
    fs::create_symlink(tmp.path() / "elsewhere", tmp.path() / "planted");
    EXPECT_FALSE(write_private_file(tmp.path() / "planted", "x"));
    EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere"));
    ::umask(old);

    const fs::path dir = tmp.path() / "data";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(*restrict_to_owner(dir), true);
    EXPECT_EQ(mode_bits(dir), 0700u);
    EXPECT_EQ(*restrict_to_owner(dir), false);
    ::chmod(dir.c_str(), 0500);
    EXPECT_EQ(*restrict_to_owner(dir), false);
    EXPECT_EQ(mode_bits(dir), 0500u);
    ::chmod(dir.c_str(), 0700);
    EXPECT_FALSE(restrict_to_owner(tmp.path() / "missing"));
}

// Only the name itself is changed, and only when it is a regular file or a
// folder: a link's target (a system file, when run as root) and a FIFO or
// device keep their modes.
TEST(PrivateFiles, RestrictingNeverGoesThroughALink) {
    test::TempDir tmp("orvel-files");
    const fs::path shared = tmp.path() / "shared.conf";
    test::write_file(shared, "x");
    ::chmod(shared.c_str(), 0644);
    const fs::path shared_dir = tmp.path() / "shared-dir";
    fs::create_directory(shared_dir);
    ::chmod(shared_dir.c_str(), 0755);
    fs::create_symlink(shared, tmp.path() / "config.json");
    fs::create_symlink(shared_dir, tmp.path() / "linked-dir");
    fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");
    const fs::path fifo = tmp.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ::chmod(fifo.c_str(), 0666);

    for (const char* name : {"config.json", "linked-dir", "dangling", "fifo"}) {
        auto r = restrict_to_owner(tmp.path() / name);
        ASSERT_TRUE(r) << name << ": " << r.error().to_string();
        EXPECT_FALSE(*r) << name;
    }
    EXPECT_EQ(mode_bits(shared), 0644u);
    EXPECT_EQ(mode_bits(shared_dir), 0755u);
    EXPECT_EQ(mode_bits(fifo), 0666u);
    // The regular file itself still is made private.
    EXPECT_EQ(*restrict_to_owner(shared), true);
    EXPECT_EQ(mode_bits(shared), 0600u);
}

TEST(PrivateFiles, NestingIsCountedOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool exceeds;
    };
    const Case cases[] = {
        {R"({"a": [1, {"b": []}]})", 4, false},
        {R"({"a": [1, {"b": []}]})", 3, true},
        {R"({"a": "[[[[[[[[", "b": "\"[[[["})", 1, false},
        {std::string(100000, '['), 64, true},
        {std::string(64, '[') + std::string(64, ']') + std::string(64, '['), 64, false},
        {"", 0, false},
        {"]]]]{", 1, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(json_nesting_exceeds(k.text, k.limit), k.exceeds) << k.text.substr(0, 40);
}

}  // namespace
}  // namespace orvel
