#pragma once
// Unpacking downloaded model and engine archives (libarchive), within a size
// limit. Every entry must stay inside the destination: absolute names, ".."
// components and links whose target leaves the tree fail the whole
// extraction, and nothing is written through a symbolic link. Tar entries keep only their low nine
// permission bits; zip entries get the default modes. Owners and extended
// attributes are never restored.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace orvel::stt {

enum class ArchiveKind { Zip, TarBz2, TarGz };

// "zip", "tar.bz2", "tar.gz": also the extension of the downloaded file.
std::string_view archive_extension(ArchiveKind kind);

// The most an archive may unpack to. Each entry counts its size (the
// announced one or what it really holds, whichever is larger) plus one disk
// block, so neither a small bomb of zeros nor a flood of empty entries
// fills the disk; the extraction stops as soon as the sum would pass it.
struct ExtractLimits {
    std::uint64_t max_bytes = UINT64_MAX;
};

// Unpacks into `dest`, which must exist. On failure whatever was unpacked
// before it stays; callers extract into a temporary folder. Past the limit:
// "Archive unpacks to more than <size>".
Result<void> extract_archive(const std::filesystem::path& archive,
                             const std::filesystem::path& dest, ArchiveKind kind,
                             const ExtractLimits& limits = {});

inline Result<void> extract_tar_bz2(const std::filesystem::path& archive,
                                    const std::filesystem::path& dest,
                                    const ExtractLimits& limits = {}) {
    return extract_archive(archive, dest, ArchiveKind::TarBz2, limits);
}
inline Result<void> extract_tar_gz(const std::filesystem::path& archive,
                                   const std::filesystem::path& dest,
                                   const ExtractLimits& limits = {}) {
    return extract_archive(archive, dest, ArchiveKind::TarGz, limits);
}
inline Result<void> extract_zip(const std::filesystem::path& archive,
                                const std::filesystem::path& dest,
                                const ExtractLimits& limits = {}) {
    return extract_archive(archive, dest, ArchiveKind::Zip, limits);
}

}  // namespace orvel::stt
