// Unpacking archives: what lands where, which permission bits survive, and
// the entries that are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "peers/engine_fixture.hpp"
#include "peers/test_env.hpp"
#include "stt/archive.hpp"

namespace orvel::stt {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::ArchiveFormat;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct Unpacked {
    test::TempDir dir{"orvel-unpack"};
    fs::path dest() const { return dir / "dest"; }
    Result<void> from(ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
        fs::create_directories(dest());
        const fs::path file = dir / "archive";
        test::write_file(file, test::make_archive(format, entries));
        const ArchiveKind kind = format == ArchiveFormat::Zip     ? ArchiveKind::Zip
                                 : format == ArchiveFormat::TarGz ? ArchiveKind::TarGz
                                                                  : ArchiveKind::TarBz2;
        return extract_archive(file, dest(), kind);
    }
};

TEST(LocalArchive, TarEntriesKeepTheirLowNinePermissionBits) {
    Unpacked u;
    auto r = u.from(
        ArchiveFormat::TarGz,
        {ArchiveEntry::dir("root", 0750), ArchiveEntry::file("root/run", "#!", 04755),
         ArchiveEntry::file("root/data", "d", 0600), ArchiveEntry::symlink("root/alias", "data"),
         ArchiveEntry::hardlink("root/copy", "root/data")});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(mode_of(u.dest() / "root"), 0750u);
    EXPECT_EQ(mode_of(u.dest() / "root/run"), 0755u) << "set-user-id is dropped";
    EXPECT_EQ(mode_of(u.dest() / "root/data"), 0600u);
    EXPECT_EQ(fs::read_symlink(u.dest() / "root/alias"), "data");
    EXPECT_EQ(test::read_file(u.dest() / "root/copy"), "d");
}

TEST(LocalArchive, ZipNamesWithBackslashesAreFolders) {
    Unpacked u;
    auto r = u.from(ArchiveFormat::Zip, {ArchiveEntry::file("bin\\whisper-server.exe", "exe"),
                                         ArchiveEntry::file("./readme.txt", "r")});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(test::read_file(u.dest() / "bin/whisper-server.exe"), "exe");
    EXPECT_EQ(test::read_file(u.dest() / "readme.txt"), "r");
}

TEST(LocalArchive, EntriesLeavingTheDestinationFailTheExtraction) {
    struct Case {
        const char* what;
        ArchiveFormat format;
        std::vector<ArchiveEntry> entries;
    };
    const Case cases[] = {
        {"dot-dot", ArchiveFormat::TarBz2, {ArchiveEntry::file("../out", "x")}},
        {"absolute", ArchiveFormat::TarBz2, {ArchiveEntry::file("/tmp/orvel-unpack-out", "x")}},
        {"zip dot-dot with backslashes",
         ArchiveFormat::Zip,
         {ArchiveEntry::file("a\\..\\..\\out", "x")}},
        {"zip drive letter", ArchiveFormat::Zip, {ArchiveEntry::file("C:\\out", "x")}},
        {"symlink to an absolute path",
         ArchiveFormat::TarGz,
         {ArchiveEntry::symlink("etc", "/etc")}},
        {"symlink climbing out",
         ArchiveFormat::TarGz,
         {ArchiveEntry::dir("a"), ArchiveEntry::symlink("a/up", "../..")}},
        {"hard link to a name outside",
         ArchiveFormat::TarGz,
         {ArchiveEntry::hardlink("pw", "../../../../etc/passwd")}},
        {"hard link to a file the archive has not unpacked",
         ArchiveFormat::TarGz,
         {ArchiveEntry::hardlink("pw", "etc/passwd")}},
        {"write through a symlink",
         ArchiveFormat::TarGz,
         {ArchiveEntry::symlink("link", "."), ArchiveEntry::file("link/../../out", "x")}},
    };
    for (const auto& c : cases) {
        Unpacked u;
        auto r = u.from(c.format, c.entries);
        EXPECT_FALSE(r) << c.what;
        EXPECT_FALSE(fs::exists(u.dir / "out")) << c.what;
        EXPECT_FALSE(fs::exists(u.dir.path().parent_path() / "out")) << c.what;
        EXPECT_FALSE(fs::exists("/tmp/orvel-unpack-out")) << c.what;
    }
}

TEST(LocalArchive, DamagedArchivesFail) {
    Unpacked u;
    fs::create_directories(u.dest());
    std::string bytes = test::make_archive(ArchiveFormat::TarBz2,
                                           {ArchiveEntry::file("a", std::string(100000, 'a'))});
    bytes.resize(bytes.size() / 2);
    test::write_file(u.dir / "cut.tar.bz2", bytes);
    EXPECT_FALSE(extract_tar_bz2(u.dir / "cut.tar.bz2", u.dest()));
    test::write_file(u.dir / "noise.tar.bz2", "this is no archive");
    EXPECT_FALSE(extract_tar_bz2(u.dir / "noise.tar.bz2", u.dest()));
    EXPECT_FALSE(extract_tar_bz2(u.dir / "missing.tar.bz2", u.dest()));
}

}  // namespace
}  // namespace orvel::stt
