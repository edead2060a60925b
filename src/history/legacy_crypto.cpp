/*
 * Keeps a 32-byte key in a file, turns texts into AES-256-GCM blobs and back with it, and opens
 * the SQLite database whose table stores such blobs. The key file and the database are both looked
 * up in the directory that config reports, so an error there ends those calls before they touch
 * the disk. The cipher functions hold no state and take the key as an argument, so a caller gets
 * it from ensure_key or load_key first. Failures are returned as a Result with a message.
 */
#include "history/legacy_crypto.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/private_files.hpp"
#include "config/paths.hpp"
#include "db/entry_row.hpp"

namespace orvel::history {
namespace {

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

// Lets each early return in encrypt and decrypt release the context, including one from the middle
// of a chain of OpenSSL calls.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The key is 32 bytes: a FIFO, a device or a huge file in its place is
// refused unread (any of them once stalled or flooded the start).
constexpr std::size_t kMaxKeyFileBytes = 4096;

Result<std::vector<std::uint8_t>> read_all(const std::filesystem::path& p) {
    auto text = read_regular_file(p, kMaxKeyFileBytes);
    if (!text)
        return fail(fmt::format("Failed to read {}: {}", p.string(), text.error().message()));
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

// The size is checked before the copy: a longer file would run past the fixed array, and a shorter
// one would leave zeros at the end of the key.
Result<LegacyKey> key_from(const std::filesystem::path& path, const std::vector<std::uint8_t>& b) {
    if (b.size() != LegacyKey{}.size())
        return fail(
            fmt::format("Key file {} holds {} bytes, expected 32", path.string(), b.size()));
    LegacyKey k{};
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

}  // namespace

Result<std::filesystem::path> get_key_path() {
    auto dir = config::get_orvel_dir();
    if (!dir) return fail(dir.error());
    return *dir / ".key";
}

Result<LegacyKey> load_key() {
    auto path = get_key_path();
    if (!path) return fail(path.error());
    // With an error code, a failed existence check does not throw and is reported as a missing
    // file.
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec))
        return fail(fmt::format("Key file {} is missing", path->string()));
    auto bytes = read_all(*path);
    if (!bytes) return fail(bytes.error());
    return key_from(*path, *bytes);
}

Result<LegacyKey> ensure_key() {
    auto path = get_key_path();
    if (!path) return fail(path.error());
    std::error_code ec;
    if (std::filesystem::exists(*path, ec)) return load_key();
    LegacyKey key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return fail("Failed to generate a key");
    // O_EXCL: an existing key (made by a racing start) is never overwritten.
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Another start made the file after the check above. Its key is loaded and the one
        // generated here is dropped, since that one was never stored.
        if (errno == EEXIST) return load_key();
        return fail(fmt::format("Failed to write {}: {}", path->string(), std::strerror(errno)));
    }
    // A short write counts as a failure, and fsync comes before the key is returned, so that
    // nothing is encrypted under a key that was not flushed.
    bool ok =
        ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    // Taken now because close and unlink may change errno.
    int saved = errno;
    ::close(fd);
    // A partial file left behind would have the wrong size, and later starts would refuse it
    // instead of making a new key.
    if (!ok) {
        ::unlink(path->c_str());
        return fail(fmt::format("Failed to write {}: {}", path->string(), std::strerror(saved)));
    }
    return key;
}

Result<std::string> decrypt(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> key) {
    // The minimum is 28 bytes, the blob of an empty text. The check also keeps the unsigned
    // subtraction below from wrapping.
    if (blob.size() < kNonce + kTag) return fail("Blob too short");
    // OpenSSL gets only a pointer and reads 32 bytes from it, so a shorter span has to be stopped
    // here.
    if (key.size() != 32) return fail(fmt::format("Invalid key length: {}", key.size()));
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return fail("Decrypt failed");
    // For a 33-byte blob, the ciphertext is the 5 bytes from offset 12 and the tag the 16 bytes
    // from offset 17.
    const auto ct = blob.subspan(kNonce, blob.size() - kNonce - kTag);
    const auto tag = blob.subspan(blob.size() - kTag);
    std::string out(ct.size() + 16, '\0');
    int len = 0, fin = 0;
    // The order matters: the nonce length is set before the nonce is passed, and the tag before
    // the final call, which checks it. Until that call succeeds the text in `out` is
    // unauthenticated, so it is not returned. A wrong key and an altered blob give the same error.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), blob.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, ct.data(),
                          static_cast<int>(ct.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag,
                            const_cast<std::uint8_t*>(tag.data())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) !=
            1)
        return fail("Decrypt failed");
    out.resize(static_cast<std::size_t>(len + fin));
    if (!db::is_valid_utf8(out)) return fail("invalid utf-8 sequence in decrypted text");
    return out;
}

Result<std::vector<std::uint8_t>> encrypt(const std::string& text, const LegacyKey& key) {
    // GCM adds no padding, so the final size is known at once: a 5-byte text gives 12 + 5 + 16 =
    // 33 bytes.
    std::vector<std::uint8_t> blob(kNonce + text.size() + kTag);
    // The nonce must not repeat under one key, as GCM loses its protection then. It is drawn anew
    // for each call and stored in front for decrypt.
    if (RAND_bytes(blob.data(), kNonce) != 1) return fail("Failed to generate a nonce");
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0, fin = 0;
    // The tag exists only after the final call, so it is fetched last and fills the 16 bytes left
    // at the end.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), blob.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), blob.data() + kNonce, &len,
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), blob.data() + kNonce + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag,
                            blob.data() + kNonce + len + fin) != 1)
        return fail("Encrypt failed");
    return blob;
}

Result<db::Connection> open_legacy_db() {
    auto dir = config::get_orvel_dir();
    if (!dir) return fail(dir.error());
    auto path = *dir / "history.db";
    // Creates a missing file with owner-only access before SQLite can create it with wider
    // permissions. For an existing file O_EXCL makes this fail, which is ignored, and the file is
    // opened as it is.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    auto conn = db::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!conn) return fail(conn.error());
    // Waits up to 2.5 seconds for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(conn->raw(), 2500);
    auto r = conn->exec(
        "CREATE TABLE IF NOT EXISTS history (\n"
        "            id TEXT PRIMARY KEY,\n"
        "            text_blob BLOB NOT NULL,\n"
        "            created_at TEXT NOT NULL,\n"
        "            mode TEXT NOT NULL,\n"
        "            language TEXT NOT NULL,\n"
        "            duration_ms INTEGER\n"
        "        )");
    if (!r) return fail(r.error());
    return conn;
}

}  // namespace orvel::history
