/*
 * Looks up, unpacks and serves the embedded interface files, and can build an equivalent table at
 * run time. A request path is decoded, tried against a fixed series of keys, and the entry found
 * is decompressed and given a content type. Lookup and table building must use the same hash, seed
 * and slot count, since a key is found only in the slot its hash names. Entries refer to blobs by
 * index, so identical files share one compressed copy.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <map>

#include "log/log.hpp"
#include "shell/asset_hash.hpp"

namespace orvel::shell {
namespace {

constexpr std::string_view kTarget = "orvel_voice::shell::assets";

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Copies bytes, replacing every maximal invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view in) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        auto c = static_cast<unsigned char>(in[i]);
        std::size_t len = 0;
        // lo and hi bound the second byte only; later bytes always span 80 to BF. The narrowed
        // bounds reject overlong forms (after E0 and F0), surrogates (after ED) and code points
        // above U+10FFFF (after F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c == 0xE0)
            len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC)
            len = 3;
        else if (c == 0xED)
            len = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF)
            len = 3;
        else if (c == 0xF0)
            len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            len = 4;
        else if (c == 0xF4)
            len = 4, hi = 0x8F;
        // No valid sequence starts with this byte: a stray continuation byte, C0, C1 or anything
        // above F4. It is replaced alone.
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j < len && i + j < in.size(); ++j) {
            auto cc = static_cast<unsigned char>(in[i + j]);
            if (j == 1 ? (cc < lo || cc > hi) : (cc < 0x80 || cc > 0xBF)) break;
        }
        if (j == len) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out += kReplacement;
            // Skips just the bytes that fitted, so the one that broke the sequence is read again
            // as a possible start. E2 82 41 gives one U+FFFD followed by "A". j is at least 1, so
            // the loop always advances.
            i += j;
        }
    }
    return out;
}

bool starts_with_bytes(std::string_view body, std::string_view magic) {
    return body.substr(0, magic.size()) == magic;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const {
    if (data_.slots.empty()) return nullptr;
    // The mask stands in for a modulo and therefore needs a power-of-two slot count, which
    // build_layout guarantees.
    auto slot = data_.slots[asset_hash::hash(key, data_.seed) & (data_.slots.size() - 1)];
    if (slot < 0) return nullptr;
    const auto& entry = data_.entries[static_cast<std::size_t>(slot)];
    // The hash is collision-free only among the table's own keys. An unknown key can land in an
    // occupied slot, so the full comparison decides.
    return entry.key == key ? &entry : nullptr;
}

Result<std::string> AssetTable::decompress(const AssetEntry& entry) const {
    const auto& blob = data_.blobs[entry.blob];
    return brotli_decompress({blob.data, blob.size}, entry.raw_size);
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    const auto* entry = find(key);
    if (!entry) return std::nullopt;
    auto body = decompress(*entry);
    if (!body) return std::nullopt;
    return std::move(*body);
}

AssetTable::Sizes AssetTable::sizes() const {
    // Two entries sharing a 100-byte blob add 200 to compressed but 100 to distinct_compressed.
    Sizes out;
    for (const auto& e : data_.entries) {
        out.compressed += data_.blobs[e.blob].size;
        out.raw += e.raw_size;
    }
    for (const auto& b : data_.blobs) out.distinct_compressed += b.size;
    return out;
}

std::vector<std::pair<std::string_view, std::string>> AssetTable::enumerate() const {
    std::vector<std::pair<std::string_view, std::string>> out;
    out.reserve(data_.entries.size());
    for (const auto& entry : data_.entries) {
        // An entry that fails to decompress is left out, so the result can be shorter than size().
        if (auto body = decompress(entry)) out.emplace_back(entry.key, std::move(*body));
    }
    return out;
}

std::span<const std::string_view> AssetTable::document_hashes(std::string_view key) const {
    for (const auto& doc : data_.document_hashes) {
        if (doc.key == key) return doc.hashes;
    }
    return {};
}

Result<std::unique_ptr<OwnedAssetTable>> OwnedAssetTable::build(
    std::vector<std::pair<std::string, std::string>> files) {
    std::unique_ptr<OwnedAssetTable> owned(new OwnedAssetTable());
    // Maps a file's raw content to its blob index. The index offered is the current length of
    // compressed_, exactly where a new blob is pushed; for repeated content the existing index
    // stays and nothing is compressed.
    std::map<std::string, std::uint32_t> by_content;
    std::vector<std::size_t> raw_sizes;
    std::vector<std::uint32_t> blob_of;
    for (auto& [key, raw] : files) {
        auto [it, inserted] =
            by_content.try_emplace(raw, static_cast<std::uint32_t>(owned->compressed_.size()));
        if (inserted) {
            auto compressed = brotli_compress(raw);
            if (!compressed) return fail(compressed.error());
            owned->compressed_.push_back(std::move(*compressed));
        }
        owned->keys_.push_back(key);
        raw_sizes.push_back(raw.size());
        blob_of.push_back(it->second);
    }
    // Two equal keys collide under every seed, so a duplicate in the input makes the build fail
    // after all seeds are tried.
    auto layout = asset_hash::build_layout(owned->keys_);
    if (!layout) return fail("no perfect hash found for the asset keys");
    // Views into compressed_ and keys_ are taken only once both have stopped growing. A
    // reallocation would move the strings, and short ones hold their characters inside the object,
    // so earlier views would dangle.
    for (const auto& c : owned->compressed_) {
        owned->blobs_.push_back({reinterpret_cast<const unsigned char*>(c.data()), c.size()});
    }
    for (std::size_t i = 0; i < owned->keys_.size(); ++i) {
        owned->entries_.push_back({owned->keys_[i], blob_of[i], raw_sizes[i]});
    }
    owned->slots_ = std::move(layout->slots);
    // The table holds spans into the members of the owner, so it is built last and is valid only
    // as long as the owner lives. Returning the owner by unique_ptr keeps those members at a fixed
    // address.
    owned->table_ = std::make_unique<AssetTable>(
        AssetTableData{owned->entries_, owned->blobs_, owned->slots_, layout->seed, {}, {}});
    return owned;
}

Result<std::string> brotli_compress(std::string_view raw) {
    std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
    // The bound is 0 when brotli cannot express it in a size_t; a buffer slightly larger than the
    // input is tried instead.
    if (size == 0) size = raw.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               raw.size(), reinterpret_cast<const uint8_t*>(raw.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        return fail("brotli compression failed");
    }
    out.resize(size);
    return out;
}

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed,
                                      std::size_t raw_size) {
    std::string out(raw_size, '\0');
    // size goes in as the buffer's capacity and comes back as the bytes written. Data longer than
    // raw_size fails in the decoder, and shorter data is caught by the size comparison.
    std::size_t size = raw_size;
    auto rc = BrotliDecoderDecompress(compressed.size(), compressed.data(), &size,
                                      reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != raw_size) {
        return fail("asset does not decompress");
    }
    return out;
}

std::string percent_decode_path(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Both digits must lie within the path; a cut-off or non-hex escape such as "%4" or "%zz"
        // is copied as it stands. Decoding is a single pass, so "%2541" becomes "%41" and not "A".
        if (path[i] == '%' && i + 2 < path.size()) {
            int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(path[i]);
    }
    // UTF-8 is checked only after all escapes are joined, because one character may span several:
    // "%C3%A9" is a single letter.
    return utf8_lossy(bytes);
}

std::string content_type_for(std::string_view path, std::string_view body) {
    // SVG is text without a signature tested here, so its path decides.
    if (ends_with(path, ".svg")) return "image/svg+xml";
    // The content's own signature first, where it has one.
    if (starts_with_bytes(body, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with_bytes(body, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with_bytes(body, "wOF2")) return "font/woff2";
    if (starts_with_bytes(body, "wOFF")) return "font/woff";
    if (starts_with_bytes(body, "GIF87a") || starts_with_bytes(body, "GIF89a")) return "image/gif";
    // RIFF is a container shared with other formats; bytes 4 to 7 hold a length and the form type
    // follows at 8.
    if (body.size() >= 12 && starts_with_bytes(body, "RIFF") && body.substr(8, 4) == "WEBP") {
        return "image/webp";
    }
    auto slash = path.rfind('/');
    // The extension is sought in the last segment only, so the dot in "/v1.2/readme" does not
    // count and the result is text/html.
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    auto ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (ext == "html") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "txt") return "text/plain";
    if (ext == "json") return "application/json";
    return "text/html";
}

Result<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path) {
    std::string_view p = request_path;
    // The trailing slash goes before decoding and the leading one after it, so an encoded "%2F"
    // survives at the end but is dropped at the front. "/settings/" becomes "settings", and "/"
    // ends up empty.
    if (!p.empty() && p.back() == '/') p.remove_suffix(1);
    std::string path = percent_decode_path(p);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";

    std::string key = "/" + path;
    const AssetEntry* entry = table.find(key);
    if (!entry) {
        log::debug(kTarget, "asset {} not found; trying {}.html", key, key);
        key = "/" + path + ".html";
        entry = table.find(key);
    }
    if (!entry) {
        log::debug(kTarget, "asset {} not found; trying /{}/index.html", key, path);
        key = "/" + path + "/index.html";
        entry = table.find(key);
    }
    if (!entry) {
        log::debug(kTarget, "asset {} not found; falling back to index.html", key);
        // An unknown path, even "/missing.png", succeeds with the index page; the lookup fails
        // only if that page is absent too.
        key = "/index.html";
        entry = table.find(key);
    }
    if (!entry) return fail(fmt::format("asset not found: {}", request_path));

    auto body = table.decompress(*entry);
    // A found entry that does not decompress ends the request with an error; no further fallback
    // is tried.
    if (!body) return fail(body.error().context(fmt::format("serving {}", key)));
    // Typed by the key that answered, not the requested path, and computed before key and body are
    // moved away.
    auto type = content_type_for(key, *body);
    return ResolvedAsset{std::move(key), std::move(*body), std::move(type)};
}

}  // namespace orvel::shell
