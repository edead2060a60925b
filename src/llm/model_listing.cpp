/*
 * Lists the model ids a provider offers for chat or for speech-to-text. The two public coroutines
 * refuse a blank key, then run a blocking listing off the awaiting coroutine; that picks a fetcher
 * by provider name, filters ids by substring rules where the provider mixes kinds of model, and
 * sorts them. All requests of one listing go through a single Lister, which carries the client,
 * the key and the cancellation token and turns failures into texts without the key. The paged
 * fetchers stop at a page limit or a repeated cursor, so a listing always ends.
 */
#include "llm/model_listing.hpp"

#include <algorithm>
#include <functional>
#include <set>

#include "common/json_strict.hpp"
#include "common/text.hpp"
#include "llm/llm_http.hpp"
#include "net/http.hpp"
#include "net/status.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::llm {
namespace {

using nlohmann::json;
namespace jr = json_read;
using Ids = std::vector<std::string>;

// Applies to each request, so a listing of several pages may take longer in total.
constexpr auto kListingTimeout = std::chrono::seconds(30);

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

std::string strip_models_prefix(std::string_view name) {
    // Seven is the length of "models/". The prefix is looked for before trimming, so it must stand
    // at the very start: "models/abc" gives "abc".
    if (name.starts_with("models/")) name.remove_prefix(7);
    return std::string(text::trim(name));
}

// ---- record readers: "default" members may be absent but not null --------

const json* optional_array(const json& obj, std::string_view key) {
    // Unlike the defaulted readers below, this one accepts null as well as a missing member.
    const json* v = jr::member(obj, key);
    if (!v || v->is_null()) return nullptr;
    return jr::opt_array(obj, key);
}

// Missing means false; a value that is present, null included, goes to as_bool to be checked.
bool defaulted_bool(const json& obj, std::string_view key) {
    const json* v = jr::member(obj, key);
    return v ? jr::as_bool(*v) : false;
}

std::string defaulted_string(const json& obj, std::string_view key) {
    const json* v = jr::member(obj, key);
    return v ? jr::as_string(*v) : std::string();
}

// A missing list gives an empty vector, while one entry that is not a string fails the whole
// record.
std::vector<std::string> defaulted_strings(const json& obj, std::string_view key) {
    std::vector<std::string> out;
    if (const json* list = jr::opt_array(obj, key)) {
        for (const auto& v : *list) out.push_back(jr::as_string(v));
    }
    return out;
}

// The `id` of every object of a required array member.
Ids ids_of(const json& obj, std::string_view array_key, std::string_view id_key) {
    Ids out;
    for (const auto& entry : jr::req_array(obj, array_key)) {
        jr::expect_object(entry);
        out.push_back(jr::req_string(entry, id_key));
    }
    return out;
}

// One entry of a Gemini page. The name is kept as the service sent it, with any "models/" prefix,
// because filters run before the prefix is stripped.
struct GeminiModel {
    std::string name;
    std::vector<std::string> methods;
};
using GeminiFilter = std::function<bool(const GeminiModel&)>;

// ---- one listing call: a client, the key (for scrubbing), the token -------

class Lister {
public:
    // The token is held by reference and must outlive the Lister. The blocking functions ensure
    // this by keeping the Lister as a local while the token is their own parameter.
    Lister(net::HttpClient client, std::string key, const runtime::CancellationToken& cancel)
        : client_(std::move(client)), key_(std::move(key)), cancel_(cancel) {}

    // GET and decode as `read`; the listing's error texts.
    template <class Read>
    auto get(net::Request request, Read read) -> Result<std::invoke_result_t<Read, const json&>> {
        // Set here for all fetchers, so every page of a listing obeys the same token and no
        // fetcher can forget it.
        request.cancel = cancel_;
        auto reply = client_.send(request);
        if (!reply) {
            const auto& e = reply.error();
            // A refusal whose body could not be read shows with an empty body.
            if (e.head_received && !net::is_success(e.status)) {
                return fail(status_failure(e.status, "", key_));
            }
            return fail(transport_failure(e, key_));
        }
        if (!net::is_success(reply->status)) {
            return fail(status_failure(reply->status, reply->body, key_));
        }
        auto decoded = jr::decode(reply->body, std::move(read));
        // The reader's own description is dropped: callers get just the fixed text, whichever
        // member was wrong.
        if (!decoded) return fail(std::string(kDecodeError));
        return decoded;
    }

    // Takes the key as an argument instead of reading the member, so a fetcher can pass a trimmed
    // copy.
    net::Request bearer_get(const std::string& url, std::string_view key) const {
        net::Request r = net::Request::get(url);
        r.add_header("Authorization", "Bearer " + std::string(key));
        return r;
    }

    const std::string& key() const { return key_; }

private:
    net::HttpClient client_;
    std::string key_;
    const runtime::CancellationToken& cancel_;
};

// Returns every id the service lists, unfiltered. OpenAI and Groq serve chat and speech models
// from the same address, so the callers must choose between them.
Result<Ids> fetch_openai_style_models(Lister& lister, const std::string& base) {
    return lister.get(lister.bearer_get(clean_base_url(base) + "/models", lister.key()),
                      [](const json& j) {
                          jr::expect_object(j);
                          return ids_of(j, "data", "id");
                      });
}

// OpenRouter answers in the same shape; its ids are also left unfiltered by the caller.
Result<Ids> fetch_openrouter_models(Lister& lister, const std::string& base) {
    return fetch_openai_style_models(lister, base);
}

// Follows "last_id" from page to page. If page 1 ends with last_id "m2" and has_more true, the
// next request asks for after_id=m2. At the page limit the ids gathered so far are returned as a
// success.
Result<Ids> fetch_anthropic_models(Lister& lister, const std::string& base) {
    struct Page {
        Ids ids;
        bool has_more = false;
        std::optional<std::string> last_id;
    };
    Ids all;
    std::optional<std::string> cursor;
    // Cursors already handed out. The check covers all earlier pages, so a cycle such as a, b, a
    // ends as well as an immediate repeat.
    std::set<std::string> seen;
    for (int page = 0; page < kMaxListingPages; ++page) {
        net::Request r = net::Request::get(clean_base_url(base) + "/models");
        r.add_query("limit", "1000");
        if (cursor) r.add_query("after_id", *cursor);
        r.add_header("x-api-key", lister.key());
        r.add_header("anthropic-version", "2023-06-01");
        auto got = lister.get(std::move(r), [](const json& j) {
            jr::expect_object(j);
            Page p;
            p.ids = ids_of(j, "data", "id");
            p.has_more = defaulted_bool(j, "has_more");
            p.last_id = jr::opt_string(j, "last_id");
            return p;
        });
        // A failure on a later page discards the earlier ones: the caller gets a complete answer
        // or an error, not a silent part of the list.
        if (!got) return std::unexpected(std::move(got.error()));
        // Noted apart from the stop test, which comes after the append so that the final page's
        // ids are counted.
        const bool empty = got->ids.empty();
        all.insert(all.end(), got->ids.begin(), got->ids.end());
        // Going on needs both has_more and a cursor that is not empty; without a cursor the next
        // request would fetch the first page again.
        if (empty || !got->has_more || !got->last_id || got->last_id->empty()) break;
        // A service that hands out the same cursor again would page forever.
        if (!seen.insert(*got->last_id).second) break;
        cursor = std::move(got->last_id);
    }
    return all;
}

// The filter is passed in because chat and speech listings read the same address and want
// different models from it.
Result<Ids> fetch_gemini_models(Lister& lister, const std::string& base, const GeminiFilter& keep) {
    struct Page {
        std::vector<GeminiModel> models;
        std::optional<std::string> next;
    };
    Ids all;
    std::optional<std::string> token;
    std::set<std::string> seen;
    for (int page = 0; page < kMaxListingPages; ++page) {
        net::Request r = net::Request::get(clean_base_url(base) + "/models");
        r.add_query("pageSize", "1000");
        if (token) r.add_query("pageToken", *token);
        // The key goes in its header, never in the address.
        r.add_header("x-goog-api-key", lister.key());
        auto got = lister.get(std::move(r), [](const json& j) {
            jr::expect_object(j);
            Page p;
            if (const json* models = optional_array(j, "models")) {
                for (const auto& m : *models) {
                    jr::expect_object(m);
                    p.models.push_back(
                        GeminiModel{jr::req_string(m, "name"),
                                    defaulted_strings(m, "supportedGenerationMethods")});
                }
            }
            p.next = jr::opt_string(j, "nextPageToken");
            return p;
        });
        if (!got) return std::unexpected(std::move(got.error()));
        for (const auto& m : got->models) {
            // The filter sees the raw name together with the methods; the predicates strip the
            // prefix themselves.
            if (!keep(m)) continue;
            std::string id = strip_models_prefix(m.name);
            if (!id.empty()) all.push_back(std::move(id));
        }
        // Only the token decides here. A page without models but with a new token is followed by
        // the next one, whereas the Anthropic loop stops at an empty page.
        if (!got->next || got->next->empty()) break;
        // Insertion fails for a token seen before, which would otherwise start the same pages
        // over.
        if (!seen.insert(*got->next).second) break;
        token = std::move(got->next);
    }
    return all;
}

// The speech addresses are hosts without a version, so "/v1" is added here, while the chat bases
// already contain it.
Result<Ids> fetch_xai_stt_models(Lister& lister, const std::string& host) {
    const std::string key(text::trim(lister.key()));
    return lister.get(lister.bearer_get(clean_base_url(host) + "/v1/models", key),
                      [](const json& j) {
                          jr::expect_object(j);
                          Ids out;
                          for (const auto& entry : jr::req_array(j, "data")) {
                              jr::expect_object(entry);
                              std::string id = jr::req_string(entry, "id");
                              auto aliases = defaulted_strings(entry, "aliases");
                              // An id and its aliases are judged one by one, so an alias can be
                              // listed although its id is not. The id is copied and the aliases
                              // moved. Aliases shared by several models give duplicates, which
                              // list_stt_blocking removes.
                              if (is_xai_file_transcription_model_id(id)) out.push_back(id);
                              for (auto& alias : aliases) {
                                  if (is_xai_file_transcription_model_id(alias)) {
                                      out.push_back(std::move(alias));
                                  }
                              }
                          }
                          return out;
                      });
}

// Deepgram expects the scheme "Token" where the others use "Bearer", so bearer_get does not fit.
Result<Ids> fetch_deepgram_stt_models(Lister& lister, const std::string& host) {
    net::Request r = net::Request::get(clean_base_url(host) + "/v1/models");
    r.add_header("Authorization", "Token " + std::string(text::trim(lister.key())));
    return lister.get(std::move(r), [](const json& j) {
        jr::expect_object(j);
        Ids out;
        // The speech models sit under "stt"; a reply without that member gives an empty list.
        if (const json* stt = jr::opt_array(j, "stt")) {
            for (const auto& entry : *stt) {
                jr::expect_object(entry);
                const std::string name = defaulted_string(entry, "name");
                const std::string canonical = defaulted_string(entry, "canonical_name");
                const auto batch = jr::opt_bool(entry, "batch");
                // Only an explicit false drops the model. An entry that says nothing about batch
                // use is kept.
                if (batch && !*batch) continue;
                // The canonical name wins and the plain name steps in when it is blank; an entry
                // with neither is skipped.
                std::string id(text::trim(canonical));
                if (id.empty()) id = std::string(text::trim(name));
                if (!id.empty()) out.push_back(std::move(id));
            }
        }
        return out;
    });
}

Result<Ids> fetch_elevenlabs_stt_models(Lister& lister, const std::string& host) {
    net::Request r = net::Request::get(clean_base_url(host) + "/v1/models");
    r.add_header("xi-api-key", std::string(text::trim(lister.key())));
    return lister.get(std::move(r), [](const json& j) {
        // This reply is a bare array at the top level, so the object check used by the other
        // readers would refuse it.
        if (!j.is_array()) jr::invalid_type(j, "a sequence");
        Ids out;
        for (const auto& entry : j) {
            jr::expect_object(entry);
            std::string id = jr::req_string(entry, "model_id");
            if (is_elevenlabs_batch_stt_model_id(id)) out.push_back(std::move(id));
        }
        return out;
    });
}

// The predicate says what to keep, while erase_if removes what matches, hence the negation. Order
// is preserved.
Ids keep_if(Ids ids, bool (*pred)(std::string_view)) {
    std::erase_if(ids, [pred](const std::string& id) { return !pred(id); });
    return ids;
}

// Separate from the shared completion client: a listing gets its own client with its own time
// limit, and all of its pages reuse it.
Result<net::HttpClient> listing_client() {
    net::ClientOptions options;
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kListingTimeout);
    return net::HttpClient::create(options);
}

// Runs on a blocking thread and sends its requests one after another. Only the OpenAI, Groq and
// Gemini ids are filtered; those of OpenRouter and Anthropic are returned as listed.
Result<Ids> list_llm_blocking(const ListingUrls& urls, const std::string& provider,
                              const std::string& api_key,
                              const runtime::CancellationToken& cancel) {
    auto client = listing_client();
    if (!client) return fail(client.error().to_string());
    Lister lister(std::move(*client), std::string(text::trim(api_key)), cancel);
    // The provider name is matched without regard to case, but the error for an unknown one quotes
    // it as the caller wrote it.
    const std::string id = text::to_lower(provider);
    Result<Ids> ids;
    if (id == "groq" || id == "openai") {
        ids = fetch_openai_style_models(lister, id == "groq" ? urls.chat.groq : urls.chat.openai);
        if (ids) *ids = keep_if(std::move(*ids), is_chat_listable_model_id);
    } else if (id == "openrouter") {
        ids = fetch_openrouter_models(lister, urls.chat.openrouter);
    } else if (id == "anthropic") {
        ids = fetch_anthropic_models(lister, urls.chat.anthropic);
    } else if (id == "gemini") {
        ids = fetch_gemini_models(lister, urls.chat.gemini, [](const GeminiModel& m) {
            return is_gemini_polish_model_id(m.name, m.methods);
        });
    } else {
        return fail("Unknown LLM provider: " + provider);
    }
    if (!ids) return ids;
    // Sorting is by byte value, so capitals come before small letters. Duplicates stay in this
    // list, unlike in the speech one.
    std::stable_sort(ids->begin(), ids->end());
    return ids;
}

Result<Ids> list_stt_blocking(const ListingUrls& urls, const std::string& provider,
                              const std::string& api_key,
                              const runtime::CancellationToken& cancel) {
    const std::string id = text::to_lower(provider);
    // AssemblyAI has no listing request here: it counts as known and gives an empty list, not an
    // error.
    if (id == "assemblyai") return Ids{};
    // Unknown names are turned away before a client is built. The last else of the chain below
    // relies on this check: it takes whatever is left for ElevenLabs, so a provider added here
    // needs its own branch there too.
    const bool known = id == "xai" || id == "groq" || id == "openai" || id == "gemini" ||
                       id == "deepgram" || id == "elevenlabs";
    if (!known) return fail("STT model listing not supported for provider: " + provider);
    auto client = listing_client();
    if (!client) return fail(client.error().to_string());
    Lister lister(std::move(*client), std::string(text::trim(api_key)), cancel);
    Result<Ids> ids;
    if (id == "xai") {
        ids = fetch_xai_stt_models(lister, urls.speech.xai);
    } else if (id == "groq") {
        // Groq, OpenAI and Gemini use their chat addresses for speech as well, and the filter
        // afterwards picks the speech models.
        ids = fetch_openai_style_models(lister, urls.chat.groq);
        if (ids) *ids = keep_if(std::move(*ids), is_groq_file_transcription_model_id);
    } else if (id == "openai") {
        ids = fetch_openai_style_models(lister, urls.chat.openai);
        if (ids) *ids = keep_if(std::move(*ids), is_openai_file_transcription_model_id);
    } else if (id == "gemini") {
        ids = fetch_gemini_models(lister, urls.chat.gemini, [](const GeminiModel& m) {
            return is_gemini_file_transcription_model_id(m.name);
        });
    } else if (id == "deepgram") {
        ids = fetch_deepgram_stt_models(lister, urls.speech.deepgram);
    } else {
        ids = fetch_elevenlabs_stt_models(lister, urls.speech.elevenlabs);
    }
    if (!ids) return ids;
    std::stable_sort(ids->begin(), ids->end());
    // unique removes only neighbours that are equal, so the sort has to come first. Repeats arise
    // when two Deepgram entries share a canonical name or two xAI models share an alias.
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    return ids;
}

}  // namespace

// Wider than its name: "whisper-1" matches, and so does "gpt-4o-transcribe". The chat filter
// depends on both being caught here.
bool is_whisper_model_id(std::string_view id) {
    const std::string lower = text::to_lower(id);
    return contains(lower, "whisper") || contains(lower, "transcribe");
}

// Works by exclusion, so an id of an unfamiliar kind is listed until a fragment for it is added.
bool is_chat_listable_model_id(std::string_view id) {
    if (is_whisper_model_id(id)) return false;
    const std::string lower = text::to_lower(id);
    // Fragments are searched anywhere in the lower-cased id, so they must be written in lower
    // case. The hyphens narrow the match: "tts-1" is caught by "tts-" and "gpt-4o-mini-tts" by
    // "-tts".
    static constexpr std::string_view kNotChat[] = {
        "embedding",       "tts-",        "-tts",           "dall-e",
        "moderation",      "realtime",    "sora-",          "omni-moderation",
        "text-similarity", "text-search", "text-alignment", "code-search"};
    return std::none_of(std::begin(kNotChat), std::end(kNotChat),
                        [&](std::string_view s) { return contains(lower, s); });
}

// Both tests must pass. A model called "models/gemini-2.5-flash" that supports generateContent is
// kept; "models/gemini-2.5-flash-image" is dropped by "image", whatever its methods. An empty
// method list means no.
bool is_gemini_polish_model_id(std::string_view name, const std::vector<std::string>& methods) {
    const bool generates = std::any_of(methods.begin(), methods.end(), [](const std::string& m) {
        return text::eq_ignore_ascii_case(m, "generateContent");
    });
    if (!generates) return false;
    const std::string id = text::to_lower(strip_models_prefix(name));
    static constexpr std::string_view kNotPolish[] = {"transcribe", "tts", "imagen", "image",
                                                      "embed",      "veo", "aqa"};
    return std::none_of(std::begin(kNotPolish), std::end(kNotPolish),
                        [&](std::string_view s) { return contains(id, s); });
}

// Marks models meant for a live stream, which the file transcription filters leave out. It looks
// for bare substrings, so "live" counts inside a longer word too.
bool is_live_or_realtime_model_id(std::string_view id) {
    const std::string lower = text::to_lower(id);
    return contains(lower, "realtime") || contains(lower, "live");
}

// "gpt-4o-transcribe" passes, while "gpt-4o-transcribe-diarize" passes the first two tests and
// fails the third.
bool is_openai_file_transcription_model_id(std::string_view id) {
    return is_whisper_model_id(id) && !is_live_or_realtime_model_id(id) &&
           !contains(text::to_lower(id), "diarize");
}

// Narrower than is_whisper_model_id: an id with "transcribe" but without "whisper" is not accepted
// for Groq.
bool is_groq_file_transcription_model_id(std::string_view id) {
    return contains(text::to_lower(id), "whisper") && !is_live_or_realtime_model_id(id);
}

// Accepts the name with or without the "models/" prefix, so it can be given the raw name from a
// listing as well as a stripped id.
bool is_gemini_file_transcription_model_id(std::string_view id) {
    const std::string lower = text::to_lower(strip_models_prefix(id));
    return contains(lower, "transcribe") && !contains(lower, "live") && !contains(lower, "tts");
}

// Tests the start of the id, not any position: "scribe_v1" passes, "scribe_v1_realtime" fails on
// the second test, and an id with "scribe" further in fails on the first.
bool is_elevenlabs_batch_stt_model_id(std::string_view id) {
    const std::string lower = text::to_lower(id);
    return lower.starts_with("scribe") && !contains(lower, "realtime");
}

bool is_xai_file_transcription_model_id(std::string_view id) {
    return contains(text::to_lower(id), "transcribe") && !is_live_or_realtime_model_id(id);
}

runtime::Task<Result<std::vector<std::string>>> fetch_llm_models(ListingUrls urls,
                                                                 std::string provider,
                                                                 std::string api_key) {
    // Checked before any work is queued, so a key of blanks only costs no thread and no request.
    if (text::is_blank(api_key)) co_return fail("API key is required");
    // The arguments are moved into the closure, which owns them while it runs elsewhere;
    // references to the coroutine's parameters would tie it to the life of that frame.
    auto work = [urls = std::move(urls), provider = std::move(provider),
                 api_key = std::move(api_key)](const runtime::CancellationToken& cancel) {
        return list_llm_blocking(urls, provider, api_key, cancel);
    };
    auto ids = co_await runtime::blocking_cancellable(std::move(work));
    co_return ids;
}

runtime::Task<Result<std::vector<std::string>>> fetch_stt_models(ListingUrls urls,
                                                                 std::string provider,
                                                                 std::string api_key) {
    // This comes before the provider is looked at, so a blank key is an error even for AssemblyAI,
    // whose list needs no request.
    if (text::is_blank(api_key)) co_return fail("API key is required");
    auto work = [urls = std::move(urls), provider = std::move(provider),
                 api_key = std::move(api_key)](const runtime::CancellationToken& cancel) {
        return list_stt_blocking(urls, provider, api_key, cancel);
    };
    // The awaiting coroutine is suspended while the blocking listing runs; the token that
    // blocking_cancellable passes in is the one each request carries.
    auto ids = co_await runtime::blocking_cancellable(std::move(work));
    co_return ids;
}

}  // namespace orvel::llm
