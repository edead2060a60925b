// The account's pure pieces: the proof-key pair, the sign-in page address,
// the callback URL's code, the avatar's data URL and the failure texts, and
// the pending verifier's slot.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <boost/url/parse.hpp>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <span>

#include "commands/account.hpp"
#include "common/base64.hpp"
#include "common/text.hpp"
#include "config/settings_helpers.hpp"

namespace orvel::commands::account {
namespace {

// Rewrites standard base64 for use in an address. The bytes FB FF encode as "+/8=" and come out as
// "-_8".
std::string base64url(std::span<const std::uint8_t> bytes) {
    std::string text = base64_encode(bytes);
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (text.ends_with('=')) text.pop_back();
    return text;
}

// application/x-www-form-urlencoded: space as '+', all but alphanumerics
// and "*-._" percent-encoded.
std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: a negative char would index outside `kHex` after the shift. "A&B
    // PC" becomes "A%26B+PC", and a two-byte character such as C3 A9 becomes "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// -1 marks a character that is no hex digit. `form_decode` tests for it before combining two
// digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass, so "%252B" gives "%2B" and not "+". A '%' without two hex digits after
// it is kept as it is: "5%" stays "5%". The result may hold any bytes and is not checked for
// UTF-8.
std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A variable that is set but empty gives an empty string, which is different from no value.
std::optional<std::string> env_name(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value || !text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// Guards `g_pending`. The slot holds one verifier, so only the latest sign-in can be completed.
std::mutex g_pending_mutex;
std::optional<std::string> g_pending;

}  // namespace

std::string random_base64url_32() {
    std::array<std::uint8_t, 32> bytes{};
    // `RAND_bytes` reports success with 1 only; both 0 and negative results mean the bytes must
    // not be used.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // Only when the OS generator is unusable; random_device reads the same kernel source.
        std::random_device rd;
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rd());
    }
    return base64url(bytes);
}

std::string pkce_challenge(std::string_view verifier) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int size = 0;
    // Hashes the verifier's text, not the 32 bytes it encodes. The proof-key standard defines the
    // challenge this way, so hashing the decoded bytes would make the exchange fail.
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return base64url(std::span<const std::uint8_t>(digest.data(), size));
}

std::optional<std::string> device_display_name() {
    auto value = env_name("COMPUTERNAME");
    // HOSTNAME is tried only when COMPUTERNAME is unset or not valid UTF-8. A blank COMPUTERNAME
    // gives no name at all.
    if (!value) value = env_name("HOSTNAME");
    if (!value) return std::nullopt;
    std::string trimmed(text::trim(*value));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::expected<std::string, std::string> sign_in_page_url(std::string_view base_url,
                                                         std::string_view challenge,
                                                         std::string_view fingerprint,
                                                         const std::optional<std::string>& name) {
    std::string page(base_url);
    while (page.ends_with('/')) page.pop_back();
    // The path is added before parsing, so the check covers the address as it will be used.
    // Parsing also comes before the scheme check, so malformed text is reported as "bad_base_url".
    page += "/auth/device";
    if (auto parsed = boost::urls::parse_absolute_uri(page); !parsed)
        return std::unexpected("bad_base_url: " + parsed.error().message());
    // The page hands back the code that buys the credential: never over
    // plain http to another host.
    if (!config::account_service_base(base_url))
        return std::unexpected(std::string("insecure_account_service_url"));
    // Encoding keeps an '&' or '=' inside a value from starting another parameter.
    page += "?challenge=" + form_encode(challenge) + "&fp=" + form_encode(fingerprint);
    if (name) page += "&name=" + form_encode(*name);
    return page;
}

std::optional<std::string> auth_code_from_deep_link(std::string_view url) {
    auto parsed = boost::urls::parse_uri(text::trim(url));
    if (!parsed) return std::nullopt;
    if (text::to_ascii_lower(parsed->scheme()) != "orvel") return std::nullopt;
    if (!parsed->has_authority() || parsed->host() != "auth") return std::nullopt;
    if (!parsed->has_query()) return std::nullopt;
    // The query is split while still encoded and each piece is decoded afterwards. Decoding first
    // would let a "%26" inside the code cut it short.
    std::string_view query = parsed->encoded_query();
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        // The end has to be handled apart: `npos + 1` wraps to 0, so `substr` would return the
        // whole query again and the loop would not end.
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        if (form_decode(pair.substr(0, eq)) != "code") continue;
        std::string value = form_decode(pair.substr(eq + 1));
        // An empty code does not stop the search: "code=&x=1&code=a%2Bb" gives "a+b".
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

std::expected<std::string, std::string> account_avatar_data_url(
    const std::optional<std::string>& content_type, std::string_view bytes) {
    if (!content_type) return std::unexpected(std::string("invalid_avatar_content_type"));
    std::string_view type = *content_type;
    // Drops parameters after the type. Without a ';' `find` gives `npos` and the whole text is
    // kept.
    type = text::trim(type.substr(0, type.find(';')));
    if (text::to_ascii_lower(type) != "image/webp")
        return std::unexpected(std::string("invalid_avatar_content_type"));
    // Exactly 524288 bytes still pass.
    if (bytes.size() > kAvatarLimit) return std::unexpected(std::string("avatar_too_large"));
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return "data:image/webp;base64," + base64_encode(std::span(data, bytes.size()));
}

std::string account_server_error(int status, std::string_view body) {
    // With exceptions switched off, malformed text gives a discarded value that is no object. An
    // HTML page sent with status 503 therefore ends as "http_503", as does an "error" member that
    // is not a string.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_object()) {
        auto it = parsed.find("error");
        if (it != parsed.end() && it->is_string()) return it->get<std::string>();
    }
    return "http_" + std::to_string(status);
}

void put_pending_verifier(std::string verifier) {
    std::lock_guard lock(g_pending_mutex);
    g_pending = std::move(verifier);
}

std::optional<std::string> pending_verifier() {
    std::lock_guard lock(g_pending_mutex);
    // Returns a copy and leaves the slot filled, so an exchange can run without the lock and the
    // verifier stays until it is consumed, replaced or cleared.
    return g_pending;
}

bool consume_pending_verifier(std::string_view used) {
    std::lock_guard lock(g_pending_mutex);
    // Comparison and reset share one lock, so of two exchanges holding the same verifier only one
    // gets true. If a newer sign-in stored B while the exchange for A was running, consuming A
    // returns false and B stays.
    if (!g_pending || *g_pending != used) return false;
    g_pending.reset();
    return true;
}

void clear_pending_verifier() {
    std::lock_guard lock(g_pending_mutex);
    g_pending.reset();
}

}  // namespace orvel::commands::account
