// Unpacking archives: what lands where, which permission bits survive, and
// the entries that are refused.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "peers/engine_fixture.hpp"
#include "peers/test_env.hpp"
#include "stt/local/archive.hpp"

namespace orvel::stt {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::ArchiveFormat;

// Uses lstat so that a symlink is not followed. The mask keeps the set-user-id, set-group-id and
// sticky bits, so one that survived unpacking would show up in the comparison. A missing path
// gives 0, which matches none of the modes expected below.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// One unpacking in its own temporary folder. The archive lies beside `dest`, not in it, so an
// entry that climbs one level lands in `dir`, where a test can look for it.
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
        // Reads `limits` at the time of the call, so a test that wants a smaller limit sets it
        // before calling from().
        return extract_archive(file, dest(), kind, limits);
    }
    ExtractLimits limits;
};

// Bytes of regular files under `dir`.
std::uintmax_t bytes_under(const fs::path& dir) {
    // A folder that cannot be opened counts as 0 bytes, because the error code turns the iterator
    // into an empty range instead of throwing.
    std::uintmax_t total = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

TEST(LocalArchive, TarEntriesKeepTheirLowNinePermissionBits) {
    Unpacked u;
    // The modes differ from one another so that a fixed default could not pass for all of them.
    // The hard link follows its target in the list, since a link to a name not yet unpacked is
    // refused.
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
    // The C++ literal holds one backslash, which has to become a folder separator; otherwise a
    // single file with a backslash in its name would appear in `dest`. The leading ./ of the
    // second entry must vanish as well.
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
    // Each entry list is an attempt to write or point outside `dest`. The links matter as much as
    // the files: a/up with target ../.. resolves from `a` to the parent of `dest`, so a later
    // entry could write through it.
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
        // A new folder for each case, so that nothing left by one case can satisfy or spoil the
        // checks of the next.
        Unpacked u;
        auto r = u.from(c.format, c.entries);
        EXPECT_FALSE(r) << c.what;
        // An error alone is not enough, as the file could have been written before the failure.
        // The names ../out and a\..\..\out both lead here, one level above `dest`.
        EXPECT_FALSE(fs::exists(u.dir / "out")) << c.what;
        // The symlink case can end one level higher: if `link` is followed to `dest` itself, the
        // two .. steps that come after it reach the parent of the temporary folder.
        EXPECT_FALSE(fs::exists(u.dir.path().parent_path() / "out")) << c.what;
        EXPECT_FALSE(fs::exists("/tmp/orvel-unpack-out")) << c.what;
    }
}

TEST(LocalArchive, DamagedArchivesFail) {
    Unpacked u;
    fs::create_directories(u.dest());
    std::string bytes = test::make_archive(ArchiveFormat::TarBz2,
                                           {ArchiveEntry::file("a", std::string(100000, 'a'))});
    // Keeping the first half leaves a valid bzip2 signature at the front, so the failure has to
    // come from the data running out and not from an unknown format.
    bytes.resize(bytes.size() / 2);
    test::write_file(u.dir / "cut.tar.bz2", bytes);
    EXPECT_FALSE(extract_tar_bz2(u.dir / "cut.tar.bz2", u.dest()));
    test::write_file(u.dir / "noise.tar.bz2", "this is no archive");
    EXPECT_FALSE(extract_tar_bz2(u.dir / "noise.tar.bz2", u.dest()));
    EXPECT_FALSE(extract_tar_bz2(u.dir / "missing.tar.bz2", u.dest()));
}

TEST(LocalArchive, ABombStopsAtTheLimitBeforeItFillsTheDisk) {
    constexpr std::uint64_t kMiB = 1ull << 20;
    // 64 MiB of zeros packs into about a kilobyte of bzip2.
    const std::string bomb = test::make_archive(
        ArchiveFormat::TarBz2, {ArchiveEntry::dir("m"), ArchiveEntry::file("m/tokens.txt", "a 0\n"),
                                ArchiveEntry::file("m/model.onnx", std::string(64 * kMiB, '\0'))});
    // Makes sure the input really is a bomb: 64 MiB from fewer than 8192 bytes is a ratio of more
    // than 8192 to 1, so a check on the size of the archive file would not notice it.
    ASSERT_LT(bomb.size(), 8192u);
    std::vector<ArchiveEntry> flood;
    // These files hold no bytes at all, yet the same limit error is expected. An entry therefore
    // has to cost something by itself: with 2000 entries against 4 MiB, more than about 2097 bytes
    // each.
    for (int i = 0; i < 2000; ++i) flood.push_back(ArchiveEntry::file(fmt::format("f/{}", i), ""));
    struct Case {
        const char* what;
        std::string archive;
        std::uint64_t limit;
    };
    const Case cases[] = {
        {"bzip2 bomb", bomb, 4 * kMiB},
        {"two files that fit alone but not together",
         test::make_archive(ArchiveFormat::TarGz,
                            {ArchiveEntry::file("a", std::string(3 * kMiB, 'a')),
                             ArchiveEntry::file("b", std::string(3 * kMiB, 'b'))}),
         4 * kMiB},
        {"a flood of empty entries", test::make_archive(ArchiveFormat::TarBz2, flood), 4 * kMiB},
        {"zip bomb",
         test::make_archive(ArchiveFormat::Zip,
                            {ArchiveEntry::file("z", std::string(16 * kMiB, 'z'))}),
         4 * kMiB},
    };
    for (const auto& c : cases) {
        Unpacked u;
        u.limits.max_bytes = c.limit;
        fs::create_directories(u.dest());
        test::write_file(u.dir / "archive", c.archive);
        // The cases carry only the packed bytes, so the kind is read from the signature at their
        // start. Whatever is neither bzip2 nor zip here is the gzip case.
        const ArchiveKind kind = c.archive.starts_with("BZh")  ? ArchiveKind::TarBz2
                                 : c.archive.starts_with("PK") ? ArchiveKind::Zip
                                                               : ArchiveKind::TarGz;
        auto r = extract_archive(u.dir / "archive", u.dest(), kind, u.limits);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().to_string(), "Archive unpacks to more than 4 MiB") << c.what;
        // Part of the output may remain after the failure, but never more than the limit. In the
        // two-file case 3 MiB fits and the second 3 MiB would make 6, so the total has to run
        // across entries.
        EXPECT_LE(bytes_under(u.dest()), c.limit) << c.what;
    }

    // The counterpart to the cases above: 2 MiB and 1 MiB make 3 of the 4 allowed, so the limit
    // must not trip early and both files must arrive whole.
    Unpacked fits;
    fits.limits.max_bytes = 4 * kMiB;
    auto r = fits.from(ArchiveFormat::TarBz2, {ArchiveEntry::file("a", std::string(2 * kMiB, 'a')),
                                               ArchiveEntry::file("b", std::string(kMiB, 'b'))});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(bytes_under(fits.dest()), 3 * kMiB);
}

}  // namespace
}  // namespace orvel::stt
