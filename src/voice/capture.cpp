/*
 * Turns a dictated sentence that starts with a capture phrase into an action: saving a note,
 * opening a web search, opening a site or copying text. run_voice_capture_pipeline refuses a blank
 * transcript, lets parse_capture_action pick the action, and awaits run_capture_action, which does
 * the work through CommandPorts. Addresses are built from text alone by parse_http_url and
 * search_url before open_browser sees them, and failures travel back as text in TextResult. The
 * functions keep no state between calls; the tables are constants. The "press enter" helpers stand
 * apart: the pipeline does not call them, so it takes a transcript as it comes.
 */
#include "voice/capture.hpp"

#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "db/database.hpp"
#include "db/entries.hpp"
#include "voice/command_match.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::voice {

namespace {

namespace urls = boost::urls;

// parse_http_url answers with this hint when the words do not form a usable address, and with
// kNotAllowed when they name a scheme other than http or https.
constexpr std::string_view kWebsiteHint = "Say a website like example.com.";
constexpr std::string_view kNotAllowed = "That link is not allowed.";
constexpr std::string_view kSearchHint =
    "Say a search phrase followed by what you want to look up.";
constexpr std::string_view kCopyHint = "Say \"copy this\" followed by the text.";

// One spoken phrase. Only the first `len` words are compared, so a one-word row leaves the second
// word empty. `target` is read for kind 1 alone; the other kinds carry Web as a filler.
struct CaptureRow {
    std::array<std::string_view, 2> words;
    std::size_t len;
    int kind;  // 0 note, 1 search, 2 open website, 3 copy
    SearchTarget target;
};

// The words are compared for equality with normalised tokens, so a new row must be written in that
// same form. No phrase here begins with another one, so the row order does not affect the result
// today.
constexpr std::array<CaptureRow, 16> kCaptureRows = {{
    {{"ask", "perplexity"}, 2, 1, SearchTarget::Perplexity},
    {{"online", "search"}, 2, 1, SearchTarget::Web},
    {{"remember", "this"}, 2, 0, SearchTarget::Web},
    {{"open", "website"}, 2, 2, SearchTarget::Web},
    {{"new", "reminder"}, 2, 0, SearchTarget::Web},
    {{"search", "for"}, 2, 1, SearchTarget::Web},
    {{"ask", "google"}, 2, 1, SearchTarget::Google},
    {{"copy", "this"}, 2, 3, SearchTarget::Web},
    {{"copy", "that"}, 2, 3, SearchTarget::Web},
    {{"save", "note"}, 2, 0, SearchTarget::Web},
    {{"new", "note"}, 2, 0, SearchTarget::Web},
    {{"new", "task"}, 2, 0, SearchTarget::Web},
    {{"look", "up"}, 2, 1, SearchTarget::Web},
    {{"go", "to"}, 2, 2, SearchTarget::Web},
    {{"youtube", ""}, 1, 1, SearchTarget::YouTube},
    {{"maps", ""}, 1, 1, SearchTarget::Maps},
}};

// WHATWG's encode sets are looser than RFC 3986: a spoken address may carry
// spaces or quotes in its path. Those bytes are encoded before the strict
// parse so such an address is still accepted, as a browser would.
std::string encode_loose_bytes(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // '%' is left alone, so an escape already present such as "%20" is not encoded twice; a
        // stray '%' then fails the strict parse.
        if (b <= 0x20 || b >= 0x7F || ch == '"' || ch == '<' || ch == '>' || ch == '`' ||
            ch == '{' || ch == '}' || ch == '|' || ch == '\\' || ch == '^') {
            // Room for '%', two hex digits and the terminator. It suffices because b is unsigned:
            // a negative char would print as eight digits.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", b);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace

// Encodes one key or value as an HTML form does: a space becomes '+', so a real plus must be
// escaped to stay distinct. "c++ tips" gives "c%2B%2B+tips". Bytes outside ASCII are escaped one
// by one, so a two-byte UTF-8 letter yields two escapes.
std::string form_encode_component(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            ch == '*' || ch == '-' || ch == '.' || ch == '_') {
            out += ch;
        } else if (ch == ' ') {
            out += '+';
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", b);
            out += buf;
        }
    }
    return out;
}

namespace {

// Expects the scheme in lower case already, as parse_http_url passes it.
bool is_default_port(std::string_view scheme, std::string_view port) {
    return (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
}

// Returns the search page and, through `key`, the name of its query parameter. Both are views of
// string literals, so they stay valid after the call.
std::string_view engine_base(config::VoiceCaptureSearchEngine engine, std::string_view& key) {
    using E = config::VoiceCaptureSearchEngine;
    // Set before the switch so that an engine overrides it only where its parameter differs, as
    // Yahoo does with "p".
    key = "q";
    switch (engine) {
        case E::google: return "https://www.google.com/search";
        case E::bing: return "https://www.bing.com/search";
        case E::yahoo: key = "p"; return "https://search.yahoo.com/search";
        case E::duckduckgo:
        default: return "https://duckduckgo.com/";
    }
}

}  // namespace

// Matches the phrase on the normalised tokens but takes the remainder from the raw ones, so the
// user's own spelling survives. This needs both lists to share their indexes. A phrase with
// nothing after it still yields an action with empty text; run_capture_action decides what that
// means.
std::optional<CaptureAction> parse_capture_action(std::string_view text) {
    const Tokens tokens = tokenize(text);
    std::size_t first = 0;
    while (first < tokens.norm.size() && tokens.norm[first].empty()) ++first;
    // No token has any normalised content, so there is nothing to match. Past this point n is at
    // least 1.
    if (first == tokens.norm.size()) return std::nullopt;
    const std::size_t n = tokens.norm.size() - first;
    const CaptureRow* best = nullptr;
    for (const auto& row : kCaptureRows) {
        // Keeps the comparison below inside the token list: for "youtube" alone n is 1, so the
        // two-word rows are skipped and the one-word row can still match.
        if (n < row.len) continue;
        bool equal = true;
        for (std::size_t i = 0; i < row.len; ++i)
            equal = equal && tokens.norm[first + i] == row.words[i];
        // The longest phrase wins, and the earlier row on a tie. This matters once a row extends a
        // shorter one, for example a two-word phrase starting with "youtube".
        if (equal && (!best || row.len > best->len)) best = &row;
    }
    if (!best) return std::nullopt;
    // Skips the ignored leading tokens as well as the phrase: with one empty token in front of
    // "new note", first is 1 and len is 2, so the text starts at raw token 3.
    std::string rest = text::join_from(tokens.raw, first + best->len);
    switch (best->kind) {
        case 0: return CaptureNote{std::move(rest)};
        case 1: return CaptureSearch{std::move(rest), best->target};
        case 2: return CaptureOpenWebsite{std::move(rest)};
        default: return CaptureCopy{std::move(rest)};
    }
}

// True for the bare phrase too, since parse_capture_action accepts an empty remainder.
bool is_voice_capture_prefix(std::string_view text) {
    return parse_capture_action(text).has_value();
}

// Returns the text without a closing "press enter" or "press return", and whether one was there.
// "send it press enter" has four tokens, so the last two go and "send it" remains. The phrase on
// its own gives an empty text and true.
std::pair<std::string, bool> strip_press_enter_suffix(std::string_view text) {
    const Tokens tokens = tokenize(text);
    const std::size_t n = tokens.raw.size();
    if (n >= 2 && tokens.norm[n - 2] == "press" &&
        (tokens.norm[n - 1] == "enter" || tokens.norm[n - 1] == "return")) {
        std::vector<std::string> head(tokens.raw.begin(), tokens.raw.end() - 2);
        return {text::join_from(head, 0), true};
    }
    // Without the suffix the text is only trimmed, not rebuilt from tokens, so its inner spacing
    // is kept.
    return {std::string(text::trim(text)), false};
}

bool has_press_enter_suffix(std::string_view text) {
    return strip_press_enter_suffix(text).second;
}

// Either switch is enough: a disabled built-in command does not override the capture setting, and
// when the command is missing from the list the setting decides alone.
bool is_press_enter_enabled(const config::AppConfig& settings) {
    for (const auto& cmd : settings.commands)
        if (cmd.id == "builtin-press-enter")
            return cmd.enabled || settings.voice_capture_press_enter;
    return settings.voice_capture_press_enter;
}

// Accepts an address as dictated, with or without a scheme, and returns its http or https form.
// Tests run on a lower-cased copy while the result is built from the original, because paths and
// queries are case-sensitive.
TextResult<std::string> parse_http_url(std::string_view text) {
    std::string_view t = text::trim(text);
    // Dictation tends to end a sentence with punctuation. The second trim is needed because
    // removing it can expose a space, as in "example.com .".
    while (!t.empty() && std::string_view(",.!:;?").find(t.back()) != std::string_view::npos)
        t.remove_suffix(1);
    t = text::trim(t);
    if (t.empty()) return std::unexpected(std::string(kWebsiteHint));
    const std::string lower = text::to_ascii_lower(t);
    for (auto refused : {"javascript:", "data:", "file:", "vbscript:", "about:"})
        if (lower.starts_with(refused)) return std::unexpected(std::string(kNotAllowed));
    std::string candidate;
    if (lower.starts_with("https://") || lower.starts_with("http://")) {
        candidate = std::string(t);
    } else if (lower.find("://") != std::string::npos) {
        return std::unexpected(std::string(kNotAllowed));
    } else {
        candidate = "https://" + std::string(t);
    }
    // The host is taken as spoken: only the part after it gets the loose bytes
    // encoded (a space in a host name stays a refusal, as in a browser).
    const std::size_t authority = candidate.find("://") + 3;
    const std::size_t rest = candidate.find_first_of("/?#", authority);
    const std::string_view host_part = std::string_view(candidate).substr(
        authority, rest == std::string::npos ? std::string::npos : rest - authority);
    if (host_part.find_first_of(" \t%\"<>^`{|}\\") != std::string_view::npos)
        return std::unexpected(std::string(kWebsiteHint));
    std::string encoded = candidate.substr(0, rest == std::string::npos ? candidate.size() : rest);
    if (rest != std::string::npos)
        encoded += encode_loose_bytes(std::string_view(candidate).substr(rest));
    auto parsed = urls::parse_absolute_uri(encoded);
    if (!parsed) return std::unexpected(std::string(kWebsiteHint));
    // The view points into `encoded`, which must stay alive and unchanged until the result has
    // been assembled.
    const urls::url_view& u = *parsed;
    const std::string scheme = text::to_ascii_lower(std::string_view(u.scheme()));
    if (scheme != "http" && scheme != "https") return std::unexpected(std::string(kNotAllowed));
    if (!u.has_authority()) return std::unexpected(std::string(kWebsiteHint));
    const std::string host =
        text::to_ascii_lower(std::string_view(u.encoded_host().data(), u.encoded_host().size()));
    // A single word is taken for a misheard address rather than a host, with localhost as the
    // exception. A bracketed IPv6 address without a dot is refused by the same test.
    if (host.empty() || (host != "localhost" && host.find('.') == std::string::npos))
        return std::unexpected(std::string(kWebsiteHint));
    // The standard form: scheme and host in lower case, no default port, an
    // empty path written "/".
    std::string out = scheme + "://";
    if (u.has_userinfo()) {
        out += std::string_view(u.encoded_userinfo());
        out += '@';
    }
    out += host;
    const std::string_view port(u.port());
    if (u.has_port() && !port.empty() && !is_default_port(scheme, port)) {
        out += ':';
        out += port;
    }
    const std::string_view path(u.encoded_path());
    out += path.empty() ? std::string_view("/") : path;
    if (u.has_query()) {
        out += '?';
        out += std::string_view(u.encoded_query());
    }
    if (u.has_fragment()) {
        out += '#';
        out += std::string_view(u.encoded_fragment());
    }
    return out;
}

// Adds one key and value to whatever query `base` already has, so calls can be chained to build
// several parameters. `key` and `value` are given unencoded.
TextResult<std::string> encode_query(std::string_view base, std::string_view key,
                                     std::string_view value) {
    auto parsed = urls::parse_absolute_uri(base);
    if (!parsed) return std::unexpected("Invalid search URL: " + parsed.error().message());
    urls::url u(*parsed);
    std::string query(u.encoded_query());
    if (!query.empty()) query += '&';
    query += form_encode_component(key);
    query += '=';
    query += form_encode_component(value);
    // The pair is already escaped, so the encoded setter is used; the plain one would turn each
    // '%' into "%25".
    u.set_encoded_query(query);
    return std::string(u.buffer());
}

// `engine` matters for the Web target only; the others name their service in the phrase itself.
TextResult<std::string> search_url(SearchTarget target, std::string_view query,
                                   config::VoiceCaptureSearchEngine engine) {
    switch (target) {
        case SearchTarget::Web: {
            std::string_view key;
            const auto base = engine_base(engine, key);
            return encode_query(base, key, query);
        }
        case SearchTarget::Google: return encode_query("https://www.google.com/search", "q", query);
        case SearchTarget::YouTube:
            return encode_query("https://www.youtube.com/results", "search_query", query);
        // Built in two steps: the first call yields "?api=1" and the second appends "&query=...".
        // The first result is checked because the second call uses it as its base.
        case SearchTarget::Maps: {
            auto with_api = encode_query("https://www.google.com/maps/search/", "api", "1");
            if (!with_api) return with_api;
            return encode_query(*with_api, "query", query);
        }
        case SearchTarget::Perplexity:
            return encode_query("https://www.perplexity.ai/search", "q", query);
    }
    // Reached only for a value outside the enumeration. With no default case in the switch, a
    // compiler can warn when a new target is not handled.
    return std::unexpected(std::string("Invalid search URL: unknown target"));
}

// Shortens text for a status line to at most 50 characters: 47 plus three dots. Text of exactly 50
// is shown whole.
std::string preview(std::string_view text) {
    if (text::char_count(text) <= 50) return std::string(text);
    std::string out(text::first_chars(text, 47));
    out += "...";
    return out;
}

TextResult<void> open_browser(CommandPorts& ports, const std::string& url) {
    if (auto opened = ports.open_uri(url); !opened)
        return std::unexpected("Could not open browser: " + opened.error().message());
    return {};
}

// The first line becomes the title and the rest the content. `spoken` and `tag` are taken by value
// so that they live in the coroutine frame; the views into `spoken` are still used after the
// await. `ports` is a reference and must outlive the task.
runtime::Task<TextResult<std::string>> create_note_with_tag(CommandPorts& ports, std::string spoken,
                                                            std::optional<std::string> tag) {
    const std::string_view text = spoken;
    const UtcTime now = now_utc();
    auto strip_cr = [](std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    };
    const std::size_t lf = text.find('\n');
    const std::string_view first_line = strip_cr(text.substr(0, lf));
    std::string content;
    // Without a line break lf is npos, and lf + 1 would wrap to 0 and repeat the title as content.
    if (lf != std::string_view::npos) {
        std::string_view rest = text.substr(lf + 1);
        std::vector<std::string_view> lines;
        // Lines are cut and joined again so that CRLF input is stored with plain line feeds.
        // "Milk\r\n2 litres\r\n" gives the title "Milk" and the content "2 litres".
        while (!rest.empty()) {
            const std::size_t next = rest.find('\n');
            lines.push_back(strip_cr(rest.substr(0, next)));
            if (next == std::string_view::npos) break;
            rest.remove_prefix(next + 1);
        }
        if (!lines.empty()) {
            std::string joined;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (i) joined += '\n';
                joined += lines[i];
            }
            content = std::string(text::trim(joined));
        }
    }

    db::Entry entry;
    entry.id = new_uuid_v4();
    entry.entry_type = "note";
    entry.sync_status = "pending";
    entry.created_at = now;
    entry.updated_at = now;
    // A blank first line leaves the title unset rather than empty; the message below then previews
    // the whole text instead.
    if (!first_line.empty()) entry.title = std::string(first_line);
    entry.content = std::move(content);
    if (tag && !text::trim(*tag).empty()) entry.tags.emplace_back(text::trim(*tag));
    entry.session_mode = "capture";

    // A busy data.db waits up to its busy limit: on the blocking pool.
    auto store = [file = ports.database_file(), &entry]() -> TextResult<void> {
        // The file path was taken from the ports before the switch to the pool. `entry` is
        // captured by reference, which holds because this coroutine stays suspended, with its
        // frame alive, until the work is done.
        auto conn = file ? db::open_db_at(*file) : db::open_db();
        if (!conn) return std::unexpected(conn.error().message());
        if (auto ins = db::insert_entry(*conn, entry); !ins)
            return std::unexpected(ins.error().message());
        if (auto stub = db::insert_embedding_stub(*conn, entry.id); !stub)
            return std::unexpected(stub.error().message());
        return {};
    };
    auto stored = co_await runtime::blocking(std::move(store));
    // Leaving here means that neither the status nor the window event announces a note when
    // storing reported an error.
    if (!stored) co_return std::unexpected(std::move(stored.error()));

    std::string message = "Note created: " + preview(entry.title ? *entry.title : text);
    ports.show_status(message);
    ports.emit_to_windows("command-entry-created", "null");
    co_return message;
}

// Carries out one parsed action. `action` is owned by the coroutine frame, so the pointers from
// get_if stay valid across the awaits, whereas `ports` and `settings` must outlive the task. The
// status messages appear only after the step they report has succeeded.
runtime::Task<TextResult<void>> run_capture_action(CommandPorts& ports,
                                                   const config::AppConfig& settings,
                                                   CaptureAction action) {
    if (auto* note = std::get_if<CaptureNote>(&action)) {
        if (note->text.empty()) co_return std::unexpected(std::string("Note content is empty."));
        auto making = create_note_with_tag(ports, note->text, std::nullopt);
        auto made = co_await std::move(making);
        if (!made) co_return std::unexpected(made.error());
        co_return TextResult<void>{};
    }
    if (auto* search = std::get_if<CaptureSearch>(&action)) {
        if (search->query.empty()) {
            // The notification depends on the user's setting, but the error is returned either
            // way.
            if (settings.notifications.show_errors) ports.notify(std::string(kSearchHint));
            co_return std::unexpected(std::string(kSearchHint));
        }
        auto url = search_url(search->target, search->query, settings.voice_capture_search_engine);
        if (!url) co_return std::unexpected(url.error());
        if (auto opened = open_browser(ports, *url); !opened)
            co_return std::unexpected(opened.error());
        ports.show_status("Search opened: " + preview(search->query));
        co_return TextResult<void>{};
    }
    if (auto* site = std::get_if<CaptureOpenWebsite>(&action)) {
        // No check for empty text is needed here: parse_http_url answers it with the website hint.
        auto url = parse_http_url(site->text);
        if (!url) co_return std::unexpected(url.error());
        if (auto opened = open_browser(ports, *url); !opened)
            co_return std::unexpected(opened.error());
        ports.show_status("Link opened: " + preview(*url));
        co_return TextResult<void>{};
    }
    // The three other kinds have returned by now. A new alternative in CaptureAction needs its own
    // branch above, or std::get throws here.
    const auto& copy = std::get<CaptureCopy>(action);
    if (copy.text.empty()) co_return std::unexpected(std::string(kCopyHint));
    auto copying = copy_text(ports, copy.text);
    auto copied = co_await std::move(copying);
    if (!copied) co_return std::unexpected(copied.error().message());
    ports.show_status("Copied: " + preview(copy.text));
    co_return TextResult<void>{};
}

runtime::Task<TextResult<void>> run_voice_capture_pipeline(CommandPorts& ports,
                                                           const config::AppConfig& settings,
                                                           std::string transcript) {
    // Tested before parsing so that silence gets its own message instead of the hint about
    // phrases.
    if (text::trim(transcript).empty())
        co_return std::unexpected(std::string("No speech detected."));
    auto action = parse_capture_action(transcript);
    if (!action)
        co_return std::unexpected(
            std::string("Say \"new note\" or \"online search\" followed by your content."));
    auto run = run_capture_action(ports, settings, std::move(*action));
    auto result = co_await std::move(run);
    co_return result;
}

}  // namespace orvel::voice
