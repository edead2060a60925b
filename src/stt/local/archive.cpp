#include "stt/local/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "net/http.hpp"

namespace orvel::stt {
namespace fs = std::filesystem;
namespace {

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ReadHandle = std::unique_ptr<archive, ReadCloser>;
using WriteHandle = std::unique_ptr<archive, WriteCloser>;

std::string archive_message(archive* a, std::string_view fallback) {
    const char* text = archive_error_string(a);
    return text && *text ? std::string(text) : std::string(fallback);
}

// The entry name as relative components, "." dropped; none when the name is
// absolute or climbs with "..".
std::optional<std::vector<std::string>> safe_components(std::string name, bool zip) {
    if (zip) std::replace(name.begin(), name.end(), '\\', '/');
    if (name.starts_with('/')) return std::nullopt;
    // A drive letter ("C:") is a root on the systems that write such names.
    if (zip && name.size() >= 2 && name[1] == ':') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(start, slash - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = slash + 1;
    }
    return parts;
}

fs::path join(const fs::path& root, const std::vector<std::string>& parts) {
    fs::path p = root;
    for (const auto& part : parts) p /= part;
    return p;
}

std::string relative_name(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

bool inside(const fs::path& root, const fs::path& p) {
    auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    return r == root.end();
}

// Links resolved as the file system does, through every other link: a chain
// of links that each look harmless can still lead out of the tree.
Result<void> check_links_physically(const fs::path& root) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) return fail(ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return fail(ec.message());
        if (!it->is_symlink(ec)) continue;
        const fs::path resolved = fs::weakly_canonical(it->path(), ec);
        if (ec || !inside(root, resolved)) {
            return fail("Archive link leaves the destination: " +
                        fs::relative(it->path(), root, ec).string());
        }
    }
    return {};
}

// Whether a symbolic link stored at `parts` with this target stays inside the
// tree once resolved against the link's own folder.
bool link_stays_inside(const std::vector<std::string>& parts, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    // Depth below the root of the folder that holds the link.
    long depth = static_cast<long>(parts.size()) - 1;
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t slash = target.find('/', start);
        if (slash == std::string_view::npos) slash = target.size();
        std::string_view part = target.substr(start, slash - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = slash + 1;
    }
    return true;
}

// Disk use charged to every entry beyond its data.
constexpr std::uint64_t kArchiveEntryCost = 4096;

Error unpacks_too_large(std::uint64_t limit) {
    return Error("Archive unpacks to more than " + net::byte_size_text(limit));
}

// Copies one entry's data, none of it past `allowance` bytes into the file
// (holes of a sparse entry count too); gives the entry's end offset.
Result<std::uint64_t> copy_data(archive* in, archive* out, std::uint64_t allowance,
                                std::uint64_t limit) {
    const void* buffer = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t end = 0;
    while (true) {
        int r = archive_read_data_block(in, &buffer, &size, &offset);
        if (r == ARCHIVE_EOF) return end;
        if (r < ARCHIVE_WARN) return fail(archive_message(in, "reading the archive failed"));
        if (offset < 0) return fail("damaged archive");
        const auto start = static_cast<std::uint64_t>(offset);
        if (start > allowance || size > allowance - start) return fail(unpacks_too_large(limit));
        end = std::max<std::uint64_t>(end, start + size);
        if (archive_write_data_block(out, buffer, size, offset) < ARCHIVE_WARN) {
            return fail(archive_message(out, "writing a file failed"));
        }
    }
}

}  // namespace

std::string_view archive_extension(ArchiveKind kind) {
    switch (kind) {
        case ArchiveKind::Zip: return "zip";
        case ArchiveKind::TarBz2: return "tar.bz2";
        case ArchiveKind::TarGz: return "tar.gz";
    }
    return "zip";
}

Result<void> extract_archive(const fs::path& archive_path, const fs::path& dest, ArchiveKind kind,
                             const ExtractLimits& limits) {
    const bool zip = kind == ArchiveKind::Zip;
    // The destination without symbolic links: libarchive refuses to write
    // through any link on the way, the user's own folders included.
    std::error_code ec;
    const fs::path root = fs::canonical(dest, ec);
    if (ec) return fail(ec.message());

    ReadHandle in(archive_read_new());
    WriteHandle out(archive_write_disk_new());
    if (!in || !out) return fail("out of memory");
    switch (kind) {
        case ArchiveKind::TarBz2:
            archive_read_support_filter_bzip2(in.get());
            archive_read_support_format_tar(in.get());
            break;
        case ArchiveKind::TarGz:
            archive_read_support_filter_gzip(in.get());
            archive_read_support_format_tar(in.get());
            break;
        case ArchiveKind::Zip: archive_read_support_format_zip(in.get()); break;
    }
    // Entry names are checked and joined to the root here (so no relative
    // name reaches the writer); the writer still refuses ".." and links.
    int flags = ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;
    if (!zip) flags |= ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME;
    archive_write_disk_set_options(out.get(), flags);

    if (archive_read_open_filename(in.get(), archive_path.c_str(), 8192) != ARCHIVE_OK) {
        return fail(archive_message(in.get(), "cannot open the archive"));
    }

    std::set<std::string> files;  // regular files written so far, for hard links
    bool has_symlinks = false;
    std::uint64_t used = 0;  // charged against limits.max_bytes
    archive_entry* entry = nullptr;
    while (true) {
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return fail(archive_message(in.get(), "damaged archive"));
        if (kArchiveEntryCost > limits.max_bytes - used)
            return fail(unpacks_too_large(limits.max_bytes));
        used += kArchiveEntryCost;

        const char* raw_name = archive_entry_pathname(entry);
        const std::string name = raw_name ? raw_name : "";
        auto parts = safe_components(name, zip);
        if (!parts) return fail("Archive entry leaves the destination: " + name);
        if (parts->empty()) continue;  // "./" and the like

        const auto type = archive_entry_filetype(entry);
        if (const char* hard = archive_entry_hardlink(entry)) {
            // Only to a file this archive has already unpacked.
            auto target = safe_components(hard, zip);
            if (!target || !files.contains(relative_name(*target))) {
                return fail("Archive link leaves the destination: " + name);
            }
            archive_entry_set_hardlink(entry, join(root, *target).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(*parts, target)) {
                return fail("Archive link leaves the destination: " + name);
            }
            has_symlinks = true;
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return fail("Archive entry is not a file, folder or link: " + name);
        }

        // A file announced larger than what is left is refused before it is made.
        const std::uint64_t announced = type == AE_IFREG && !archive_entry_hardlink(entry) &&
                                                archive_entry_size_is_set(entry) &&
                                                archive_entry_size(entry) > 0
                                            ? static_cast<std::uint64_t>(archive_entry_size(entry))
                                            : 0;
        if (announced > limits.max_bytes - used) return fail(unpacks_too_large(limits.max_bytes));

        archive_entry_set_pathname(entry, join(root, *parts).c_str());
        if (zip) {
            archive_entry_set_perm(entry, type == AE_IFDIR ? 0777 : 0666);
        } else {
            archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        }
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
            return fail(archive_message(out.get(), "cannot unpack " + name));
        }
        if (type == AE_IFREG && !archive_entry_hardlink(entry)) {
            auto end = copy_data(in.get(), out.get(), limits.max_bytes - used, limits.max_bytes);
            if (!end) return fail(end.error());
            used += std::max(*end, announced);
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
            return fail(archive_message(out.get(), "cannot finish " + name));
        }
        if (type == AE_IFREG) files.insert(relative_name(*parts));
    }
    if (archive_write_close(out.get()) < ARCHIVE_WARN) {
        return fail(archive_message(out.get(), "cannot finish unpacking"));
    }
    if (has_symlinks) return check_links_physically(root);
    return {};
}

}  // namespace orvel::stt
