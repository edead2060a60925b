#pragma once
// The three question sets put to the decide service and what their answers
// decide: whether a take is clean enough to skip the polish, whether a
// polish changed the meaning, and which mode suits the application in front.
// Every failure falls back to what the program does with the switch off.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "llm/decision_typesafe.hpp"
#include "runtime/runtime.hpp"

namespace orvel::llm::decision {

inline constexpr std::string_view kDecideLog = "orvel_voice::decision::typesafe";
// A longer take is never asked about (nor cleaned without a polish).
inline constexpr std::size_t kCleanTakeMaxWords = 45;

struct PostSttOutcome {
    bool clean = false;  // type the transcript without the language-model polish
    bool operator==(const PostSttOutcome&) const = default;
};

// The request bodies (keys sorted at every level).
nlohmann::json post_stt_command_request(std::string_view transcript,
                                        std::optional<std::string_view> app_label,
                                        bool has_selection);
nlohmann::json fidelity_request(std::string_view original, std::string_view polished);
nlohmann::json foreground_request(std::string_view app_label, std::string_view window_title);

// Clean when neither filler nor a self-correction reaches 0.6; a reply
// without answers is not clean.
PostSttOutcome apply_post_stt(std::string_view transcript, const ParsedAnswers& answers);

// The clean-take question, asked right after speech-to-text.
runtime::Task<PostSttOutcome> post_stt_commands(
    config::AppConfig settings, std::string transcript, std::optional<std::string> app_label,
    std::string language, bool sensitive, bool has_selection,
    DecideTransport transport = default_decide_transport());

// The polish check: true when the polish dropped content or changed the
// meaning.
runtime::Task<bool> fidelity_flagged(config::AppConfig settings, std::string original,
                                     std::string polished, std::string language, bool sensitive,
                                     DecideTransport transport = default_decide_transport());

// The mode for the application in front, or none. An application that the
// sensitive-application rules match is never described to the service.
runtime::Task<std::optional<std::string>> classify_foreground(
    config::AppConfig settings, std::string app_label, std::string window_title,
    DecideTransport transport = default_decide_transport());

}  // namespace orvel::llm::decision
