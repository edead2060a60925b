#pragma once
// Unpacking downloaded model and engine archives (libarchive). Every entry
// must stay inside the destination: absolute names, ".." components and links
// whose target leaves the tree fail the whole extraction, and nothing is
// written through a symbolic link. Tar entries keep only their low nine
// permission bits; zip entries get the default modes. Owners and extended
// attributes are never restored.
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace orvel::stt {

enum class ArchiveKind { Zip, TarBz2, TarGz };

// "zip", "tar.bz2", "tar.gz": also the extension of the downloaded file.
std::string_view archive_extension(ArchiveKind kind);

// Unpacks into `dest`, which must exist. On failure whatever was unpacked
// before it stays; callers extract into a temporary folder.
Result<void> extract_archive(const std::filesystem::path& archive,
                             const std::filesystem::path& dest, ArchiveKind kind);

inline Result<void> extract_tar_bz2(const std::filesystem::path& archive,
                                    const std::filesystem::path& dest) {
    return extract_archive(archive, dest, ArchiveKind::TarBz2);
}
inline Result<void> extract_tar_gz(const std::filesystem::path& archive,
                                   const std::filesystem::path& dest) {
    return extract_archive(archive, dest, ArchiveKind::TarGz);
}
inline Result<void> extract_zip(const std::filesystem::path& archive,
                                const std::filesystem::path& dest) {
    return extract_archive(archive, dest, ArchiveKind::Zip);
}

}  // namespace orvel::stt
