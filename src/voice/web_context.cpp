/*
 * Judges from an instruction's words whether it calls for live facts, and gathers text from two
 * search services or from one web page. The check sends no request. Both fetches are coroutines
 * that put their HTTP calls into a lambda owning its URLs, hand it to runtime::blocking and resume
 * with the result. They share one HTTP client. A refused URL, a failed request and an empty result
 * all come back as nullopt, so a caller cannot tell them apart.
 */
#include "voice/web_context.hpp"

#include <re2/re2.h>

#include <array>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "llm/context.hpp"
#include "net/body_text.hpp"
#include "net/http.hpp"
#include "voice/capture.hpp"
#include "voice/command_match.hpp"

namespace orvel::voice {

namespace {

using namespace std::chrono_literals;

// Built once, on the first call, and shared from then on. If create fails, a default-constructed
// client takes its place, without the timeouts and user agent set here.
const net::HttpClient& web_context_client() {
    static const net::HttpClient client = [] {
        net::ClientOptions options;
        options.connect_timeout = 1500ms;
        options.timeout = 2500ms;
        options.user_agent = "OrvelVoice/1.0.0-beta.5";
        auto made = net::HttpClient::create(options);
        return made ? *made : net::HttpClient{};
    }();
    return client;
}

// RE2 has no backreferences, so the closing tag may be any name of the list; the non-greedy middle
// stops at the first one. This must run before html_tag_re, which would drop only the tags and
// leave the script source as text.
const RE2& html_script_re() {
    static const RE2 re(
        "(?is)<(script|style|noscript|svg|head)[^>]*>.*?</(script|style|noscript|svg|head)>");
    return re;
}
const RE2& html_tag_re() {
    static const RE2 re("(?s)<[^>]+>");
    return re;
}
// Unicode white space, as the page text is read as UTF-8.
const RE2& ws_re() {
    // RE2's \s covers ASCII only and leaves out the vertical tab, so the separators (no-break
    // space among them), U+0085 and U+000B are listed as well.
    static const RE2 re("[\\s\\p{Z}\\x{85}\\x{0B}]+");
    return re;
}

// The search goes on after the inserted text, so a replacement is not scanned again: "&amp;amp;"
// becomes "&amp;". An empty from would match for ever.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = s.find(from, at)) != std::string::npos) {
        s.replace(at, from.size(), to);
        at += to.size();
    }
}

// The body is parsed whatever the reply's status, so callers must test for the fields they want.
std::optional<nlohmann::json> get_json(std::string url) {
    net::Request req = net::Request::get(std::move(url));
    auto reply = web_context_client().send(req);
    if (!reply) return std::nullopt;
    auto parsed = nlohmann::json::parse(reply->body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// A missing key, a value that is not a string and a blank string all count as absent.
std::optional<std::string> trimmed_string(const nlohmann::json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    const auto t = text::trim(it->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::string trim_slash(std::string base) {
    while (base.ends_with('/')) base.pop_back();
    return base;
}

// Matches by prefix so that parameters may follow, as in "Text/HTML; charset=utf-8". A reply that
// names no type is refused.
bool readable_content_type(const std::optional<std::string>& type) {
    if (!type) return false;
    const std::string lower = text::to_ascii_lower(text::trim(*type));
    return lower.starts_with("text/") || lower.starts_with("application/xhtml+xml");
}

}  // namespace

bool instruction_needs_web_grounding(std::string_view command_id, std::string_view instruction,
                                     bool selection_included, bool clipboard_included,
                                     bool page_content_present) {
    if (command_id != "builtin-ask-orvel") return false;
    const auto trimmed = text::trim(instruction);
    if (trimmed.empty()) return false;
    const std::string t = text::to_ascii_lower(trimmed);
    auto has = [&](std::string_view w) { return t.find(w) != std::string::npos; };
    const bool clock =
        has("what time") || has("current time") || has("what day") || has("what date");
    // The time or date alone needs no web: "what time is it" ends here. "What time is the match"
    // goes on and is accepted by its opening "what " below, unless other context is included.
    if (clock && !(has("weather") || has("flight") || has("game") || has("match"))) return false;
    static constexpr std::array<std::string_view, 22> kKeywords = {
        "weather",       "forecast", "temperature",  "stock",      "price of", "bitcoin",
        "exchange rate", "currency", "latest",       "news",       "who is",   "who won",
        "when is",       "where is", "capital of",   "population", "search",   "look up",
        "on the web",    "online",   "release date", "version of"};
    // Keywords come before the context test, so "latest" asks for the web even with a selection
    // included.
    for (auto k : kKeywords)
        if (has(k)) return true;
    // With text at hand, "what does this mean" is taken to be about that text.
    if (selection_included || clipboard_included || page_content_present) return false;
    for (std::string_view q : {"what ", "who ", "when ", "where ", "how much ", "how many "})
        if (t.starts_with(q)) return true;
    return false;
}

// Both parameters are taken by value, so the coroutine owns them whenever it starts or resumes.
runtime::Task<std::optional<std::string>> fetch_live_web_context(WebContextUrls urls,
                                                                 std::string query) {
    const std::string q(text::trim(query));
    if (q.empty()) co_return std::nullopt;
    const std::string encoded = url_encode_component(q);
    const std::string instant_url = trim_slash(urls.instant_answer) + "/?q=" + encoded +
                                    "&format=json&no_html=1&skip_disambig=1";
    const std::string wiki_url = trim_slash(urls.encyclopedia) +
                                 "/w/api.php?action=query&list=search&srsearch=" + encoded +
                                 "&utf8=&format=json&srlimit=3";
    auto read_lines = [instant_url, wiki_url] {
        std::vector<std::string> out;
        if (auto json = get_json(instant_url); json && json->is_object()) {
            if (auto answer = trimmed_string(*json, "Answer"))
                out.push_back("Instant Answer: " + *answer);
            if (auto abstract = trimmed_string(*json, "AbstractText")) {
                auto url = json->find("AbstractURL");
                if (url != json->end() && url->is_string() &&
                    !url->get_ref<const std::string&>().empty())
                    out.push_back("Summary (" + url->get<std::string>() + "): " + *abstract);
                else
                    out.push_back("Summary: " + *abstract);
            }
            auto topics = json->find("RelatedTopics");
            if (topics != json->end() && topics->is_array()) {
                // The limit counts entries looked at, not lines added: if the first of five has no
                // Text of its own, three lines come out and the fifth is never reached.
                for (std::size_t i = 0; i < topics->size() && i < 4; ++i)
                    if (auto t = trimmed_string((*topics)[i], "Text")) out.push_back("- " + *t);
            }
        }
        // One line of any kind, even a single related topic, is enough to skip the second request.
        if (!out.empty()) return out;
        auto json = get_json(wiki_url);
        if (!json) return out;
        const auto ptr = nlohmann::json::json_pointer("/query/search");
        // contains is asked first because operator[] with a pointer would add a null for a missing
        // key, or throw on an array.
        if (!json->contains(ptr) || !(*json)[ptr].is_array()) return out;
        const auto& results = (*json)[ptr];
        for (std::size_t i = 0; i < results.size() && i < 3; ++i) {
            const auto& r = results[i];
            auto str = [&](const char* key) {
                if (!r.is_object()) return std::string();
                auto it = r.find(key);
                return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            const std::string title = str("title");
            std::string snippet = str("snippet");
            replace_all(snippet, "<span class=\"searchmatch\">", "");
            replace_all(snippet, "</span>", "");
            replace_all(snippet, "&quot;", "\"");
            replace_all(snippet, "&#039;", "'");
            // Decoded last, so "&amp;quot;" ends as the literal "&quot;" and not as a quotation
            // mark.
            replace_all(snippet, "&amp;", "&");
            const auto s = text::trim(snippet);
            if (!title.empty() && !s.empty()) out.push_back("- " + title + ": " + std::string(s));
        }
        return out;
    };
    auto fetch = runtime::blocking(std::move(read_lines));
    auto lines = co_await std::move(fetch);
    if (lines.empty()) co_return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += '\n';
        joined += lines[i];
    }
    co_return joined;
}

// "<p>Hi&nbsp;there</p>" becomes " Hi there ", is trimmed to 8 bytes and so yields nullopt.
std::optional<std::string> readable_text_of(std::string_view body) {
    if (text::trim(body).empty()) return std::nullopt;
    std::string s(body);
    RE2::GlobalReplace(&s, html_script_re(), " ");
    // A space, not nothing, replaces each tag, so the cells "<td>a</td><td>b</td>" give "a b" and
    // not "ab".
    RE2::GlobalReplace(&s, html_tag_re(), " ");
    replace_all(s, "&nbsp;", " ");
    replace_all(s, "&amp;", "&");
    replace_all(s, "&quot;", "\"");
    replace_all(s, "&#39;", "'");
    replace_all(s, "&#039;", "'");
    // Angle brackets are decoded after the tags are gone; otherwise an escaped "&lt;b&gt;" in the
    // text would be removed as a tag.
    replace_all(s, "&lt;", "<");
    replace_all(s, "&gt;", ">");
    // Folding follows the decoding so that the spaces left by tags and "&nbsp;" collapse too, and
    // the length limits below count words rather than gaps.
    RE2::GlobalReplace(&s, ws_re(), " ");
    const auto trimmed = text::trim(s);
    if (trimmed.size() < 40) return std::nullopt;
    return llm::context::truncate_str(trimmed, 2500);
}

runtime::Task<std::optional<std::string>> fetch_browser_url_readable_text(std::string url) {
    auto checked = parse_http_url(url);
    if (!checked) co_return std::nullopt;
    auto read_page = [target = *checked]() -> std::optional<std::string> {
        net::Request req = net::Request::get(target);
        req.add_header("Accept", "text/html,application/xhtml+xml,text/plain;q=0.9,*/*;q=0.5");
        std::string data;
        bool wanted = false;
        net::StreamHandlers handlers;
        // The handlers write to data and wanted by reference, so they must not be called after
        // this lambda returns.
        handlers.on_head = [&](const net::ResponseHead& head) {
            // Only a readable page is worth reading; a download is not.
            wanted = head.ok() && readable_content_type(head.header("Content-Type"));
            return wanted;
        };
        handlers.on_data = [&](std::string_view piece) {
            // Cannot wrap below zero: each piece is cut to the room left, and reading stops once
            // the cap is reached. With 2,097,000 bytes held, room is 152, so a 1,000-byte piece
            // adds 152 and ends the read.
            const std::size_t room = kPageBodyCap - data.size();
            data.append(piece.substr(0, room));
            return data.size() < kPageBodyCap;
        };
        auto head = web_context_client().send_streaming(req, handlers);
        if (!head || !wanted) return std::nullopt;
        // The cap can split a multi-byte character, and the RE2 patterns read their input as
        // UTF-8.
        return net::lossy_utf8(data);
    };
    auto fetch = runtime::blocking(std::move(read_page));
    auto body = co_await std::move(fetch);
    if (!body) co_return std::nullopt;
    co_return readable_text_of(*body);
}

}  // namespace orvel::voice
