#include "history/timing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/json_strict.hpp"
#include "common/text.hpp"

namespace orvel::history {
namespace {

template <class E>
struct Named {
    std::string_view text;
    E value;
};

constexpr std::array<Named<PolishOutcome>, 7> kOutcomes{{
    {"kept", PolishOutcome::kept},
    {"error", PolishOutcome::error},
    {"meta_fallback", PolishOutcome::meta_fallback},
    {"truncated", PolishOutcome::truncated},
    {"passthrough", PolishOutcome::passthrough},
    {"no_provider", PolishOutcome::no_provider},
    {"off", PolishOutcome::off},
}};
constexpr std::array<Named<SttEdit>, 3> kEdits{{
    {"joined", SttEdit::joined},
    {"prompt_leak_removed", SttEdit::prompt_leak_removed},
    {"press_enter_stripped", SttEdit::press_enter_stripped},
}};
constexpr std::array<Named<PolishRejectReason>, 5> kRejects{{
    {"chat_reply", PolishRejectReason::chat_reply},
    {"replaced_speech", PolishRejectReason::replaced_speech},
    {"invented_wrapper", PolishRejectReason::invented_wrapper},
    {"added_content", PolishRejectReason::added_content},
    {"unknown", PolishRejectReason::unknown},
}};

template <class E, std::size_t N>
std::string_view name_of(const std::array<Named<E>, N>& table, E v) {
    for (const auto& n : table)
        if (n.value == v) return n.text;
    return {};
}

template <class E, std::size_t N>
std::optional<E> value_of(const std::array<Named<E>, N>& table, std::string_view text) {
    for (const auto& n : table)
        if (n.text == text) return n.value;
    return std::nullopt;
}

std::uint32_t add_saturating(std::uint32_t a, std::optional<std::uint32_t> b) {
    const std::uint64_t sum = std::uint64_t{a} + b.value_or(0);
    return sum > std::numeric_limits<std::uint32_t>::max()
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(sum);
}

std::optional<std::uint32_t> nonzero(std::uint32_t ms) {
    if (ms == 0) return std::nullopt;
    return ms;
}

std::string json_string(std::string_view s) {
    // Invalid bytes become U+FFFD instead of costing the whole record.
    return nlohmann::json(std::string(s))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The shortest text that reads back as the same 32-bit float, always with a
// decimal point ("1.0", not "1").
std::string float_text(float f) {
    if (!std::isfinite(f)) return "null";
    std::array<char, 32> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), f);
    if (ec != std::errc()) return "null";
    std::string out(buf.data(), end);
    if (out.find_first_of(".eE") == std::string::npos) out += ".0";
    return out;
}

void write_snap(std::string& out, const PipelineEngineSnap& s) {
    out += "{\"provider\":" + json_string(s.provider);
    if (s.model) out += ",\"model\":" + json_string(*s.model);
    if (s.cold) out += std::string(",\"cold\":") + (*s.cold ? "true" : "false");
    out += '}';
}

using json_read::ShapeError;
using nlohmann::json;

std::uint32_t req_u32(const json& obj, std::string_view key) {
    return static_cast<std::uint32_t>(
        json_read::req_unsigned(obj, key, std::numeric_limits<std::uint32_t>::max()));
}
std::optional<std::uint32_t> opt_u32(const json& obj, std::string_view key) {
    auto v = json_read::opt_unsigned(obj, key, std::numeric_limits<std::uint32_t>::max());
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}
std::uint16_t req_u16(const json& obj, std::string_view key) {
    return static_cast<std::uint16_t>(
        json_read::req_unsigned(obj, key, std::numeric_limits<std::uint16_t>::max()));
}

template <class E, std::size_t N>
E known(const std::array<Named<E>, N>& table, const json& value, std::string_view what) {
    const std::string s = json_read::as_string(value);
    auto v = value_of(table, s);
    if (!v) throw ShapeError(fmt::format("unknown {} `{}`", what, s));
    return *v;
}

template <class E, std::size_t N>
std::optional<E> opt_known(const std::array<Named<E>, N>& table, const json& obj,
                           std::string_view key) {
    const json* v = json_read::member(obj, key);
    if (!v || v->is_null()) return std::nullopt;
    return known(table, *v, key);
}

PipelineEngineSnap read_snap(const json& value) {
    json_read::expect_object(value);
    PipelineEngineSnap s;
    s.provider = json_read::req_string(value, "provider");
    s.model = json_read::opt_string(value, "model");
    s.cold = json_read::opt_bool(value, "cold");
    return s;
}

const json& required_member(const json& obj, std::string_view key) {
    const json* v = json_read::member(obj, key);
    if (!v) throw ShapeError(fmt::format("missing field `{}`", key));
    return *v;
}

}  // namespace

std::string_view to_text(PolishOutcome v) {
    return name_of(kOutcomes, v);
}
std::string_view to_text(SttEdit v) {
    return name_of(kEdits, v);
}
std::string_view to_text(PolishRejectReason v) {
    return name_of(kRejects, v);
}
std::optional<PolishOutcome> polish_outcome_from_text(std::string_view text) {
    return value_of(kOutcomes, text);
}
std::optional<SttEdit> stt_edit_from_text(std::string_view text) {
    return value_of(kEdits, text);
}
std::optional<PolishRejectReason> polish_reject_from_text(std::string_view text) {
    return value_of(kRejects, text);
}

PipelineEngineSnap PipelineEngineSnap::make(std::string provider,
                                            std::optional<std::string_view> model, bool cold) {
    PipelineEngineSnap s;
    s.provider = std::move(provider);
    if (model) {
        auto t = text::trim(*model);
        if (!t.empty()) s.model = std::string(t);
    }
    if (cold) s.cold = true;
    return s;
}

PipelineEngineSnap PipelineEngineSnap::for_stt(std::string provider, bool is_local,
                                               const std::optional<std::string>& local_model,
                                               const std::optional<std::string>& cloud_model,
                                               bool cold) {
    std::optional<std::string_view> model;
    if (is_local) {
        model = local_model && !text::is_blank(*local_model) ? std::string_view(*local_model)
                                                             : std::string_view("sensevoice");
    } else if (cloud_model) {
        model = *cloud_model;
    }
    return make(std::move(provider), model, cold);
}

float round_score(float score) {
    if (std::isnan(score)) return 0.0f;
    const float clamped = std::clamp(score, 0.0f, 1.0f);
    return static_cast<float>(std::round(static_cast<double>(clamped) * 100.0) / 100.0);
}

std::uint32_t PipelineTiming::sum_of_times() const {
    std::uint32_t sum = 0;
    for (const auto& t : {mic_open_ms, engine_ms, std::optional<std::uint32_t>(stt_ms), context_ms,
                          llm_ms, insert_ms})
        sum = add_saturating(sum, t);
    return sum;
}

void PipelineTiming::set_mic_open_ms(std::uint32_t ms) {
    mic_open_ms = nonzero(ms);
    recompute_total();
}

void PipelineTiming::set_insert_ms(std::uint32_t ms) {
    insert_ms = nonzero(ms);
    recompute_total();
}

std::optional<std::string> PipelineTiming::to_json() const {
    std::string out = fmt::format("{{\"v\":{}", v);
    auto time = [&](std::string_view key, const std::optional<std::uint32_t>& ms) {
        if (ms && *ms != 0) out += fmt::format(",\"{}\":{}", key, *ms);
    };
    time("mic_open_ms", mic_open_ms);
    time("engine_ms", engine_ms);
    out += fmt::format(",\"stt_ms\":{}", stt_ms);
    time("context_ms", context_ms);
    time("llm_ms", llm_ms);
    time("insert_ms", insert_ms);
    out += fmt::format(",\"total_ms\":{},\"stt\":", total_ms);
    write_snap(out, stt);
    if (llm) {
        out += ",\"llm\":";
        write_snap(out, *llm);
    }
    if (llm_kept) out += std::string(",\"llm_kept\":") + (*llm_kept ? "true" : "false");
    if (polish) out += fmt::format(",\"polish\":\"{}\"", to_text(*polish));
    if (polish_error) out += ",\"polish_error\":" + json_string(*polish_error);
    if (!stt_edits.empty()) {
        out += ",\"stt_edits\":[";
        for (std::size_t i = 0; i < stt_edits.size(); ++i)
            out += fmt::format("{}\"{}\"", i ? "," : "", to_text(stt_edits[i]));
        out += ']';
    }
    if (polish_scores) {
        out += fmt::format(
            ",\"polish_scores\":{{\"kept\":{},\"added\":{},\"spoken_words\":{},\"added_words\":{}}"
            "}",
            float_text(polish_scores->kept), float_text(polish_scores->added),
            polish_scores->spoken_words, polish_scores->added_words);
    }
    if (polish_reject) out += fmt::format(",\"polish_reject\":\"{}\"", to_text(*polish_reject));
    out += '}';
    return out;
}

Result<PipelineTiming> PipelineTiming::from_json(std::string_view text) {
    return json_read::decode(text, [](const json& j) {
        json_read::expect_object(j);
        PipelineTiming t;
        t.v = req_u32(j, "v");
        t.mic_open_ms = opt_u32(j, "mic_open_ms");
        t.engine_ms = opt_u32(j, "engine_ms");
        t.stt_ms = req_u32(j, "stt_ms");
        t.context_ms = opt_u32(j, "context_ms");
        t.llm_ms = opt_u32(j, "llm_ms");
        t.insert_ms = opt_u32(j, "insert_ms");
        t.total_ms = req_u32(j, "total_ms");
        t.stt = read_snap(required_member(j, "stt"));
        if (const json* l = json_read::member(j, "llm"); l && !l->is_null()) t.llm = read_snap(*l);
        t.llm_kept = json_read::opt_bool(j, "llm_kept");
        t.polish = opt_known(kOutcomes, j, "polish");
        t.polish_error = json_read::opt_string(j, "polish_error");
        if (const json* edits = json_read::opt_array(j, "stt_edits")) {
            for (const auto& e : *edits) t.stt_edits.push_back(known(kEdits, e, "stt_edits"));
        }
        if (const json* s = json_read::member(j, "polish_scores"); s && !s->is_null()) {
            json_read::expect_object(*s);
            PolishScoresSnap p;
            p.kept = static_cast<float>(json_read::req_number(*s, "kept"));
            p.added = static_cast<float>(json_read::req_number(*s, "added"));
            p.spoken_words = req_u16(*s, "spoken_words");
            p.added_words = req_u16(*s, "added_words");
            t.polish_scores = p;
        }
        t.polish_reject = opt_known(kRejects, j, "polish_reject");
        return t;
    });
}

std::vector<SttEdit> stt_edits_for(const std::vector<std::string>& pieces,
                                   std::string_view final_text, bool press_enter_stripped) {
    std::vector<SttEdit> out;
    std::string joined;
    std::size_t kept = 0;
    for (const auto& p : pieces) {
        auto t = text::trim(p);
        if (t.empty()) continue;
        if (kept++) joined += ' ';
        joined += t;
    }
    if (kept >= 2) out.push_back(SttEdit::joined);
    if (!pieces.empty() && joined != text::trim(final_text))
        out.push_back(SttEdit::prompt_leak_removed);
    if (press_enter_stripped) out.push_back(SttEdit::press_enter_stripped);
    return out;
}

std::string clip_polish_error(std::string_view error_text) {
    auto t = text::trim(error_text);
    if (text::char_count(t) <= 300) return std::string(t);
    return std::string(text::first_chars(t, 300)) + "\u2026";
}

}  // namespace orvel::history
