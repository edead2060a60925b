/*
 * Checks a detached signature over a buffer or a file. Both entry points first take the key and
 * the signature apart, which settles their shape and the signature form, then hash the data or
 * pass it as it is, and end in the same pair of Ed25519 checks. The first check covers the
 * contents, the second the signature together with its trusted comment. Failures come back as
 * error values with a message, and success is returned only after both checks.
 */
#include "update/minisign.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace orvel::update {

namespace {

// The views point into `text`, which must outlive them. A final newline adds no empty line, so two
// lines that both end in one give two entries, not three. A carriage return before the newline is
// dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

bool ed25519_verify(std::string_view key32, std::string_view message, std::string_view sig64) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key32.data()),
                                    key32.size()),
        EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 hashes the message itself, so no digest is named here; OpenSSL wants it null.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // OpenSSL gives 1 for a match, 0 for a mismatch and may give a negative value on errors, so
    // anything but 1 is a failure.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig64.data()),
                            sig64.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
    unsigned char out[64];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1 ||
        len != 64)
        return std::nullopt;
    return std::string(reinterpret_cast<char*>(out), len);
}

// The one base64 line after the untrusted comment.
std::optional<std::string> payload_line(const std::vector<std::string_view>& lines,
                                        std::size_t index) {
    if (lines.size() <= index || !lines[0].starts_with("untrusted comment:")) return std::nullopt;
    return base64_decode(lines[index]);
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    // Each character adds 6 bits and each full 8 leave as a byte. "RWQ=" shows it: R and W give 12
    // bits, 'E' goes out and 4 stay; Q makes 10, 'd' goes out, and the last 2 are dropped.
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const int v = value(c);
        // Once a '=' was seen, only white space and more '=' may follow.
        if (v < 0 || padding) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    return out;
}

namespace {

// A signature file and the key it must come from, taken apart and checked
// for shape.
struct MinisignParts {
    bool prehashed = false;
    std::string public_key;  // 32 bytes
    std::string signature;   // 64 bytes
    std::string comment;     // the trusted comment
    std::string global;      // signature over signature + comment
};

Result<MinisignParts> parse_minisign_parts(std::string_view signature_b64,
                                           std::string_view public_key_b64) {
    // Base64 is wrapped twice: the outer layer holds the whole text file, whose second line is
    // base64 again.
    auto key_text = base64_decode(public_key_b64);
    if (!key_text) return fail("the update public key is not valid base64");
    auto key = payload_line(lines_of(*key_text), 1);
    // The 42 bytes are a 2-byte algorithm, an 8-byte key id and the 32-byte key.
    if (!key || key->size() != 42 || key->substr(0, 2) != "Ed")
        return fail("the update public key is not a minisign public key");

    auto sig_text = base64_decode(signature_b64);
    if (!sig_text) return fail("the update signature is not valid base64");
    const auto lines = lines_of(*sig_text);
    auto sig = payload_line(lines, 1);
    // The same layout with a 64-byte signature: 2 + 8 + 64 = 74.
    if (!sig || sig->size() != 74) return fail("the update signature is not a minisign signature");
    if (lines.size() < 4 || !lines[2].starts_with("trusted comment: "))
        return fail("the update signature has no trusted comment");
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64)
        return fail("the update signature's trusted comment is not signed");

    const std::string algorithm = sig->substr(0, 2);
    // Comparing the ids only gives a clearer message. The id is plain data in the file, so the
    // proof is the Ed25519 check made later.
    if (sig->substr(2, 8) != key->substr(2, 8))
        return fail("the update was signed with another key");
    if (algorithm != "ED" && algorithm != "Ed")
        return fail("the update signature uses an unknown algorithm");
    MinisignParts parts;
    // Upper case D marks the form that signs the hash, so the comparison must stay case-sensitive.
    parts.prehashed = algorithm == "ED";
    parts.public_key = key->substr(10, 32);
    parts.signature = sig->substr(10, 64);
    parts.comment = std::string(lines[2].substr(std::string_view("trusted comment: ").size()));
    parts.global = std::move(*global);
    return parts;
}

// `signed_data`: the BLAKE2b-512 of the contents for a prehashed signature,
// the contents themselves otherwise.
Result<void> check_minisign_parts(const MinisignParts& parts, std::string_view signed_data) {
    if (!ed25519_verify(parts.public_key, signed_data, parts.signature))
        return fail("the update's signature does not match its contents");
    // The signed bytes are the 64 raw signature bytes followed by the comment without its "trusted
    // comment: " prefix or line end, so the parser must strip exactly those.
    if (!ed25519_verify(parts.public_key, parts.signature + parts.comment, parts.global))
        return fail("the update signature's trusted comment was altered");
    return {};
}

std::string minisign_errno_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// Owns the descriptor until the end of its scope, which closes it on every return path; copying is
// off because two owners would close it twice.
class MinisignReadFd {
public:
    explicit MinisignReadFd(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~MinisignReadFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    MinisignReadFd(const MinisignReadFd&) = delete;
    MinisignReadFd& operator=(const MinisignReadFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Hashes from the descriptor's current position to the end, so it must not have been read before.
// Memory use stays at one 64 KiB buffer whatever the file's size.
std::optional<std::string> blake2b512_of_fd(int fd) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) return std::nullopt;
    std::vector<char> buffer(1 << 16);
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
            return std::nullopt;
    }
    unsigned char out[64];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out, &len) != 1 || len != 64) return std::nullopt;
    return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

Result<void> verify_minisign(std::string_view data, std::string_view signature_b64,
                             std::string_view public_key_b64) {
    auto parts = parse_minisign_parts(signature_b64, public_key_b64);
    if (!parts) return fail(parts.error());
    if (!parts->prehashed) return check_minisign_parts(*parts, data);
    auto hash = blake2b512(data);
    if (!hash) return fail("the update could not be hashed");
    return check_minisign_parts(*parts, *hash);
}

Result<void> verify_minisign_file(const std::filesystem::path& file, std::string_view signature_b64,
                                  std::string_view public_key_b64) {
    // Parsed before opening, as the signature form decides how the file is read.
    auto parts = parse_minisign_parts(signature_b64, public_key_b64);
    if (!parts) return fail(parts.error());
    MinisignReadFd fd(file);
    if (fd.get() < 0) return fail("the update could not be read: " + minisign_errno_text(errno));
    if (parts->prehashed) {
        auto hash = blake2b512_of_fd(fd.get());
        if (!hash) return fail("the update could not be hashed");
        return check_minisign_parts(*parts, *hash);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail("the update could not be read: " + minisign_errno_text(errno));
    const auto size = static_cast<std::size_t>(st.st_size);
    // mmap rejects a length of 0, so an empty file is checked as an empty message.
    if (size == 0) return check_minisign_parts(*parts, {});
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (map == MAP_FAILED)
        return fail("the update could not be read: " + minisign_errno_text(errno));
    // The result is stored first, because the view is dead once the mapping is gone and returning
    // earlier would leak it.
    auto checked =
        check_minisign_parts(*parts, std::string_view(static_cast<const char*>(map), size));
    ::munmap(map, size);
    return checked;
}

}  // namespace orvel::update
