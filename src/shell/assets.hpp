#pragma once
// The web interface compiled into the program: a read-only table of
// Brotli-compressed files looked up by path, and the resolution rules the app
// scheme applies to a request path.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace orvel::shell {

struct AssetBlob {
    const unsigned char* data;
    std::size_t size;
};

struct AssetEntry {
    std::string_view key;  // "/index.html": leading slash, forward slashes
    std::uint32_t blob;    // index into the blobs; identical files share one
    std::size_t raw_size;
};

struct DocumentHashes {
    std::string_view key;
    std::span<const std::string_view> hashes;
};

// The generated table's parts; all spans point at static storage (or at the
// storage of an OwnedAssetTable).
struct AssetTableData {
    std::span<const AssetEntry> entries;
    std::span<const AssetBlob> blobs;
    std::span<const std::int32_t> slots;
    std::uint64_t seed = 0;
    // "'sha256-…'" source expressions for content-security policies.
    std::span<const std::string_view> global_hashes;
    std::span<const DocumentHashes> document_hashes;
};

class AssetTable {
public:
    explicit AssetTable(AssetTableData data) : data_(data) {}

    // Exact, case-sensitive key lookup: one hash probe, no allocation.
    const AssetEntry* find(std::string_view key) const;
    // The decompressed bytes of a key, or nothing when it is absent or broken.
    std::optional<std::string> get(std::string_view key) const;
    Result<std::string> decompress(const AssetEntry& entry) const;
    std::vector<std::pair<std::string_view, std::string>> enumerate() const;

    std::span<const std::string_view> global_hashes() const { return data_.global_hashes; }
    std::span<const std::string_view> document_hashes(std::string_view key) const;
    std::size_t size() const { return data_.entries.size(); }
    std::size_t distinct_values() const { return data_.blobs.size(); }
    // Sizes in bytes: compressed counted per entry, compressed counted once
    // per distinct value, and uncompressed.
    struct Sizes {
        std::size_t compressed = 0, distinct_compressed = 0, raw = 0;
    };
    Sizes sizes() const;

private:
    AssetTableData data_;
};

// The table generated from the interface's build output.
const AssetTable& embedded_assets();

// The global interface scripts, in installation order, compiled in beside the
// table.
struct GlobalScript {
    std::string_view name;
    std::string_view source;
};
std::span<const GlobalScript> global_scripts();

// A table built at run time from plain files (compressing each), with the same
// lookup as the generated one. Tests and tools use it.
class OwnedAssetTable {
public:
    static Result<std::unique_ptr<OwnedAssetTable>> build(
        std::vector<std::pair<std::string, std::string>> files);
    const AssetTable& table() const { return *table_; }

private:
    OwnedAssetTable() = default;
    std::vector<std::string> keys_;
    std::vector<std::string> compressed_;
    std::vector<AssetEntry> entries_;
    std::vector<AssetBlob> blobs_;
    std::vector<std::int32_t> slots_;
    std::unique_ptr<AssetTable> table_;
};

Result<std::string> brotli_compress(std::string_view raw);
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed,
                                      std::size_t raw_size);

// Percent-decodes a path; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode_path(std::string_view path);

// The content type of a served file from its path and bytes.
std::string content_type_for(std::string_view path, std::string_view body);

struct ResolvedAsset {
    std::string key;  // the key that answered
    std::string body;
    std::string content_type;
};

// Resolves a request path of the app scheme: drop one trailing "/", decode,
// drop one leading "/" (empty means "index.html"), then the key, the ".html"
// form, the "/index.html" form, and finally "/index.html".
Result<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace orvel::shell
