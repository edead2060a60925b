/*
 * Parses the model catalog from JSON text into plain structs, checks it and hands out one shared
 * copy. Reading runs from file to provider to model; a value of the wrong shape throws ShapeError,
 * and the position is added to the message on the way up. Rules that compare values across the
 * document, such as retirement cycles, are checked after the whole text has been read. The name
 * tables serve both directions, text to enum and back, so their order must match the enums.
 */
#include "catalog/catalog.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "common/json_strict.hpp"

namespace orvel::catalog {
namespace {

using json_read::ShapeError;
using nlohmann::json;

// Entry i must spell the enumerator with value i: `single_shot_local` at index 2 is StrategyKind
// 2. A name or enumerator inserted on one side only would shift the ones after it.
constexpr std::array<std::string_view, 6> kStrategyNames = {
    "whisper_pack", "single_shot",        "single_shot_local",
    "openai_chat",  "anthropic_messages", "gemini_generate"};
constexpr std::array<std::string_view, 2> kCapabilityNames = {"STT", "LLM"};
constexpr std::array<std::string_view, 3> kAuthStyleNames = {"BEARER", "X_API_KEY", "QUERY_PARAM"};
constexpr std::array<std::string_view, 4> kSupportNames = {"first_class", "experimental", "retired",
                                                           "escape_hatch"};

// Matches the exact spelling, case included, and casts the index found to the enum. On failure the
// message lists the accepted names, the last joined by "or": for the auth styles, `BEARER`,
// `X_API_KEY` or `QUERY_PARAM`.
template <class E, std::size_t N>
E read_enum(const json& value, const std::array<std::string_view, N>& names) {
    const std::string text = json_read::as_string(value);
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) return static_cast<E>(i);
    }
    std::string expected;
    for (std::size_t i = 0; i < N; ++i) {
        if (i) expected += i + 1 == N ? " or " : ", ";
        expected += fmt::format("`{}`", names[i]);
    }
    throw ShapeError(fmt::format("unknown variant `{}`, expected {}", text, expected));
}

// Absent and null both mean not set; any other value has to be a known name, so a misspelling is
// an error rather than an empty field.
template <class E, std::size_t N>
std::optional<E> opt_enum(const json& obj, std::string_view key,
                          const std::array<std::string_view, N>& names) {
    const json* v = json_read::member(obj, key);
    if (!v || v->is_null()) return std::nullopt;
    return read_enum<E>(*v, names);
}

// A field with a default: absent gives the default, any present value must
// have the field's type (null included, as for a typed decoder).
std::string def_string(const json& obj, std::string_view key, std::string dflt = {}) {
    const json* v = json_read::member(obj, key);
    return v ? json_read::as_string(*v) : dflt;
}

bool def_bool(const json& obj, std::string_view key, bool dflt) {
    const json* v = json_read::member(obj, key);
    return v ? json_read::as_bool(*v) : dflt;
}

std::uint64_t def_unsigned(const json& obj, std::string_view key, std::uint64_t max) {
    const json* v = json_read::member(obj, key);
    if (!v) return 0;
    // Null is refused before `opt_unsigned` is asked, so that it cannot end as the 0 that
    // `value_or` supplies for no value.
    if (v->is_null()) json_read::invalid_type(*v, "an unsigned integer");
    return json_read::opt_unsigned(obj, key, max).value_or(0);
}

std::optional<float> opt_f32(const json& obj, std::string_view key) {
    auto v = json_read::opt_number(obj, key);
    if (!v) return std::nullopt;
    return static_cast<float>(*v);
}

std::vector<std::string> def_string_list(const json& obj, std::string_view key) {
    std::vector<std::string> out;
    const json* v = json_read::member(obj, key);
    if (!v) return out;
    if (!v->is_array()) json_read::invalid_type(*v, "a sequence");
    for (const auto& e : *v) out.push_back(json_read::as_string(e));
    return out;
}

// Only `id` and `capability` are required. Errors thrown here name no position; `read_provider`
// catches them and adds the provider and model indexes.
SupportModel read_model(const json& j) {
    json_read::expect_object(j);
    SupportModel m;
    m.id = json_read::req_string(j, "id");
    m.name = def_string(j, "name");
    const json* cap = json_read::member(j, "capability");
    if (!cap) throw ShapeError("missing field `capability`");
    m.capability = read_enum<Capability>(*cap, kCapabilityNames);
    // Absent keeps the struct's FirstClass. Null does not count as absent here, unlike for
    // `strategy` below, because the value goes straight to `read_enum`.
    if (const json* s = json_read::member(j, "support")) {
        m.support = read_enum<SupportLevel>(*s, kSupportNames);
    }
    m.strategy = opt_enum<StrategyKind>(j, "strategy", kStrategyNames);
    m.is_default = def_bool(j, "is_default", false);
    m.tested = def_bool(j, "tested", true);
    // The limit and the cast belong together: with a larger limit a rating of 256 would be cut to
    // 0.
    m.speed_rating = static_cast<std::uint8_t>(def_unsigned(j, "speed_rating", 255));
    m.quality_rating = static_cast<std::uint8_t>(def_unsigned(j, "quality_rating", 255));
    m.cost_hint = def_string(j, "cost_hint");
    m.description = def_string(j, "description");
    m.size_mb = def_unsigned(j, "size_mb", std::numeric_limits<std::uint64_t>::max());
    m.retire_to = json_read::opt_string(j, "retire_to");
    m.temperature = opt_f32(j, "temperature");
    m.reasoning_effort = json_read::opt_string(j, "reasoning_effort");
    m.language_field = json_read::opt_string(j, "language_field");
    m.response_format = json_read::opt_string(j, "response_format");
    m.max_window_sec = opt_f32(j, "max_window_sec");
    m.pack_adjacent = json_read::opt_bool(j, "pack_adjacent");
    m.overlap_sec = opt_f32(j, "overlap_sec");
    m.keywords_from_dictionary = json_read::opt_bool(j, "keywords_from_dictionary");
    m.use_prompt_chain = json_read::opt_bool(j, "use_prompt_chain");
    if (auto v = json_read::opt_unsigned(j, "prompt_max_tokens", 0xFFFFFFFFull)) {
        m.prompt_max_tokens = static_cast<std::uint32_t>(*v);
    }
    m.max_file_bytes =
        json_read::opt_unsigned(j, "max_file_bytes", std::numeric_limits<std::uint64_t>::max());
    m.max_duration_sec = opt_f32(j, "max_duration_sec");
    return m;
}

SupportProvider read_provider(const json& j, std::size_t index) {
    json_read::expect_object(j);
    SupportProvider p;
    p.id = json_read::req_string(j, "id");
    p.name = json_read::req_string(j, "name");
    p.icon = json_read::req_string(j, "icon");
    const json* caps = json_read::member(j, "capabilities");
    if (!caps) throw ShapeError("missing field `capabilities`");
    if (!caps->is_array()) json_read::invalid_type(*caps, "a sequence");
    for (const auto& c : *caps)
        p.capabilities.push_back(read_enum<Capability>(c, kCapabilityNames));
    p.auth_style = opt_enum<AuthStyle>(j, "auth_style", kAuthStyleNames);
    p.get_api_key_url = def_string(j, "get_api_key_url");
    p.chat_base = json_read::opt_string(j, "chat_base");
    p.stt_fallback_strategy = opt_enum<StrategyKind>(j, "stt_fallback_strategy", kStrategyNames);
    p.llm_fallback_strategy = opt_enum<StrategyKind>(j, "llm_fallback_strategy", kStrategyNames);
    p.omit_temperature_id_substrings = def_string_list(j, "omit_temperature_id_substrings");
    if (const json* models = json_read::member(j, "models")) {
        if (!models->is_array()) json_read::invalid_type(*models, "a sequence");
        for (std::size_t i = 0; i < models->size(); ++i) {
            try {
                p.models.push_back(read_model((*models)[i]));
            } catch (const ShapeError& e) {
                throw ShapeError(fmt::format("providers[{}].models[{}]: {}", index, i, e.what()));
            }
        }
    }
    return p;
}

SupportFile read_file(const json& j) {
    json_read::expect_object(j);
    SupportFile f;
    f.schema_version =
        static_cast<std::uint32_t>(json_read::req_unsigned(j, "schema_version", 0xFFFFFFFFull));
    f.updated = json_read::opt_string(j, "updated");
    const json* providers = json_read::member(j, "providers");
    if (!providers) throw ShapeError("missing field `providers`");
    if (!providers->is_array()) json_read::invalid_type(*providers, "a sequence");
    for (std::size_t i = 0; i < providers->size(); ++i) {
        const json& pj = (*providers)[i];
        try {
            f.providers.push_back(read_provider(pj, i));
        } catch (const ShapeError& e) {
            const std::string what = e.what();
            // A model's error already carries its full path from `read_provider` and is passed on
            // untouched; wrapping it would give "providers[2]: providers[2].models[0]: ...". The
            // test relies on that prefix, so the wording in both functions has to change together.
            if (what.starts_with("providers[")) throw;
            throw ShapeError(fmt::format("providers[{}]: {}", i, what));
        }
    }
    return f;
}

}  // namespace

// The kind is used as an index without a range check, so it must be a declared enumerator. The
// view points at a string literal and stays valid for the life of the process. Both hold for the
// three functions below too.
std::string_view strategy_name(StrategyKind kind) {
    return kStrategyNames[static_cast<std::size_t>(kind)];
}
std::string_view capability_name(Capability c) {
    return kCapabilityNames[static_cast<std::size_t>(c)];
}
std::string_view auth_style_name(AuthStyle a) {
    return kAuthStyleNames[static_cast<std::size_t>(a)];
}
std::string_view support_level_name(SupportLevel s) {
    return kSupportNames[static_cast<std::size_t>(s)];
}

// The first failure is returned, in the order shape, version, reserved provider id, retirement
// cycles. Since shape comes first, a version 2 document that lacks a required field is reported
// for that field, not for its version.
Result<SupportFile> parse_support_file(std::string_view text) {
    auto read = json_read::decode(text, read_file);
    if (!read) return fail("model_support.json must parse: " + read.error().to_string());
    SupportFile file = std::move(*read);

    if (file.schema_version != 1) {
        return fail(
            fmt::format("unsupported model_support.json schema_version: found {}, expected 1",
                        file.schema_version));
    }
    for (const auto& p : file.providers) {
        if (p.id == "orvel_cloud") return fail("orvel_cloud must not appear in model_support.json");
    }
    // A retirement target is looked up among the same provider's models only. If A retires to B
    // and B to A, the pass standing on A finds B pointing back and fails. One step is followed,
    // and a target id that matches no model is accepted.
    for (const auto& p : file.providers) {
        for (const auto& m : p.models) {
            if (!m.retire_to) continue;
            if (*m.retire_to == m.id) return fail("retire_to cycle on " + m.id);
            for (const auto& other : p.models) {
                if (other.id != *m.retire_to) continue;
                if (other.retire_to && *other.retire_to == m.id) {
                    return fail("retire_to cycle " + m.id + " <-> " + *m.retire_to);
                }
                break;  // only the first model with that id counts
            }
        }
    }
    return file;
}

const SupportFile& support_file() {
    // The document is fixed at build time and checked by the test suite, so a
    // failure here is a build fault, not a user error: stop loudly.
    static const SupportFile file = [] {
        auto parsed = parse_support_file(embedded_model_support_json());
        if (!parsed) {
            std::fprintf(stderr, "fatal: %s\n", parsed.error().to_string().c_str());
            std::abort();
        }
        return std::move(*parsed);
    }();
    return file;
}

}  // namespace orvel::catalog
