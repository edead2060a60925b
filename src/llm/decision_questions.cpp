/*
 * Builds the question sets for the decide service, sends them and turns the scores into a
 * decision. Each of the three coroutines first checks its feature switch and then the credentials
 * gate, builds a body, awaits ask and applies cut-offs to the parsed answers. Whatever stops one
 * of them on the way gives the neutral result: not clean, not flagged, or no mode. The coroutines
 * take their arguments by value, because the caller's objects may be gone by the time they resume.
 */
#include "llm/decision_questions.hpp"

#include "common/text.hpp"
#include "config/mode_catalog.hpp"
#include "config/privacy.hpp"
#include "llm/decision_policy.hpp"
#include "llm/resolution.hpp"
#include "log/log.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::llm::decision {
namespace {

using nlohmann::json;

// A score counts as yes from 0.6 upwards, the meaning counts as changed at 0.2 or below, and a
// choice is dropped below 0.42. The scores between 0.2 and 0.6 settle nothing in the fidelity
// check.
constexpr double kYes = 0.6;
constexpr double kMeaningChanged = 0.2;
constexpr double kMinChoiceConfidence = 0.42;

json noul_question(std::string_view instructions, std::string_view if_true,
                   std::string_view if_false) {
    return {{"type", "noul"},
            {"instructions", instructions},
            {"criteria", {{"true", if_true}, {"false", if_false}}}};
}

json envelope(json state, json questions) {
    return {
        {"model", "wuxel-flash"}, {"questions", std::move(questions)}, {"state", std::move(state)}};
}

// A question the service left unanswered has no entry in the map. The caller picks the fallback,
// so that a gap leads to its own cautious result.
double noul_or(const ParsedAnswers& answers, const std::string& id, double fallback) {
    auto it = answers.noul.find(id);
    return it == answers.noul.end() ? fallback : it->second;
}

// Posts the body and reads the reply; the error text of either step.
struct Asked {
    // When ask returns, exactly one of these three is set. Callers rely on that: with both errors
    // ruled out they read answers without a further test.
    std::optional<ParsedAnswers> answers;
    std::optional<std::string> request_error;
    std::optional<std::string> parse_error;
};

// The request and the parse step report their errors in separate fields, so a caller can log a
// service that did not answer apart from one that answered with something unreadable.
runtime::Task<Asked> ask(DecideTransport transport, DecideTarget target, json body) {
    Asked out;
    auto pending = post_json_timeout(std::move(transport), std::move(target), std::move(body),
                                     kDecideAttemptTimeout);
    auto reply = co_await std::move(pending);
    if (!reply) {
        out.request_error = reply.error().message();
        co_return out;
    }
    auto parsed = parse_response(*reply);
    if (!parsed) {
        out.parse_error = parsed.error().message();
        co_return out;
    }
    out.answers = std::move(*parsed);
    co_return out;
}

}  // namespace

json post_stt_command_request(std::string_view transcript,
                              std::optional<std::string_view> app_label, bool has_selection) {
    json state = {{"transcript", transcript}};
    // Optional facts are left out of the state when absent, so the body carries no empty label and
    // no has_selection of false.
    if (app_label && !text::is_blank(*app_label)) state["app_label"] = *app_label;
    if (has_selection) state["has_selection"] = true;
    json questions = {
        {"has_filler",
         noul_question(
             "Does the transcript contain filler the speaker would not want typed (um, uh, like, "
             "you know)?",
             "Contains filler words", "No filler")},
        {"has_self_correction",
         noul_question("Does the speaker correct themselves (scratch that, I mean, no wait)?",
                       "Contains a self-correction", "No self-correction")},
        {"needs_structure",
         noul_question(
             "Does the transcript need punctuation or sentence structure before it is typed?",
             "Needs structure", "Already fine to type")},
    };
    return envelope(std::move(state), std::move(questions));
}

json fidelity_request(std::string_view original, std::string_view polished) {
    json state = {{"original", original}, {"polished", polished}};
    json questions = {
        {"added_substance",
         noul_question("Did the polished text add facts or words that were not in the original?",
                       "Added substance", "Did not add substance")},
        {"dropped_substance",
         noul_question("Did the polished text drop facts or words that were in the original?",
                       "Dropped substance", "Did not drop substance")},
        {"meaning_preserved",
         noul_question("Does the polished text mean the same thing as the original?",
                       "Meaning preserved", "Meaning changed")},
    };
    return envelope(std::move(state), std::move(questions));
}

json foreground_request(std::string_view app_label, std::string_view window_title) {
    json state = {{"app_label", app_label}, {"window_title", window_title}};
    // The keys are the exact strings that come back as the choice. Apart from "browser" and
    // "keep_current", which classify_foreground discards, each needs a branch in
    // app_class_mode_id, or the answer leads to no mode.
    json criteria = {
        {"email", "Mail"},
        {"code", "Code editor or terminal"},
        {"chat", "Chat or messaging"},
        {"browser", "Web browser"},
        {"notes", "Notes"},
        {"keep_current", "Anything else, or unclear"},
    };
    json questions = {{"app_class",
                       {{"type", "choice"},
                        {"instructions", "What kind of app is in the foreground?"},
                        {"criteria", std::move(criteria)}}}};
    return envelope(std::move(state), std::move(questions));
}

PostSttOutcome apply_post_stt(std::string_view, const ParsedAnswers& answers) {
    if (answers.noul.empty()) return {};
    // A missing answer counts as 1.0, a certain yes, so one unanswered question is enough to keep
    // the polish. With filler 0.1 and correction 0.3 the take is clean; with filler 0.6 it is not.
    const double filler = noul_or(answers, "has_filler", 1.0);
    const double correction = noul_or(answers, "has_self_correction", 1.0);
    return PostSttOutcome{filler < kYes && correction < kYes};
}

// Runs the tests from cheap to costly: mode and switches, length, the local look at the words, and
// only then the network. The default outcome means that the polish goes ahead as usual.
runtime::Task<PostSttOutcome> post_stt_commands(config::AppConfig settings, std::string transcript,
                                                std::optional<std::string> app_label,
                                                std::string language, bool sensitive,
                                                bool has_selection, DecideTransport transport) {
    // If the active mode does not polish, or no language model resolves for it, there is no polish
    // to skip and so nothing to ask.
    const config::DictationMode mode = config::find_active_mode(settings);
    if (!mode.improve_enabled || !resolve_llm_for_dictation_mode(settings, mode))
        co_return PostSttOutcome{};
    const auto& features = settings.decision_features;
    if (!features.sense_enabled || !features.passthrough) co_return PostSttOutcome{};
    // Comes before the local look, so a take of 46 words or more is never called clean, however
    // well punctuated; 45 words still pass.
    if (text::split_white_space(transcript).size() > kCleanTakeMaxWords) co_return PostSttOutcome{};
    // Only Clean is final here, and it needs neither credentials nor an English session. The other
    // two verdicts go on to the service.
    if (local_clean_take(transcript) == LocalCleanTake::Clean) co_return PostSttOutcome{true};

    auto target = endpoint_and_auth_if_allowed(settings, sensitive, language);
    if (!target) co_return PostSttOutcome{};
    std::optional<std::string_view> label;
    if (app_label) label = *app_label;
    auto body = post_stt_command_request(transcript, label, has_selection);
    auto pending = ask(std::move(transport), std::move(*target), std::move(body));
    auto asked = co_await std::move(pending);
    if (asked.request_error) {
        log::warn(kDecideLog, "orvel-decide request failed: {}", *asked.request_error);
        co_return PostSttOutcome{};
    }
    if (asked.parse_error) {
        log::warn(kDecideLog, "orvel-decide parse failed: {}", *asked.parse_error);
        co_return PostSttOutcome{};
    }
    log::info(kDecideLog, "orvel-decide post-stt model={}", asked.answers->model);
    co_return apply_post_stt(transcript, *asked.answers);
}

// Errors from ask are not logged here; they end in false, which leaves the polished text
// unflagged.
runtime::Task<bool> fidelity_flagged(config::AppConfig settings, std::string original,
                                     std::string polished, std::string language, bool sensitive,
                                     DecideTransport transport) {
    const auto& features = settings.decision_features;
    if (!features.sense_enabled || !features.fidelity) co_return false;
    auto target = endpoint_and_auth_if_allowed(settings, sensitive, language);
    if (!target) co_return false;
    auto body = fidelity_request(original, polished);
    auto pending = ask(std::move(transport), std::move(*target), std::move(body));
    auto asked = co_await std::move(pending);
    if (!asked.answers) co_return false;
    log::info(kDecideLog, "orvel-decide fidelity model={}", asked.answers->model);
    if (asked.answers->noul.empty()) co_return false;
    // The fallback of 0.5 lies between the two cut-offs, so a missing answer can never raise the
    // flag by itself. Dropped 0.3 with meaning 0.15 is flagged through the second test; dropped
    // 0.5 with meaning 0.5 is not flagged.
    const double dropped = noul_or(*asked.answers, "dropped_substance", 0.5);
    const double meaning = noul_or(*asked.answers, "meaning_preserved", 0.5);
    co_return dropped >= kYes || meaning <= kMeaningChanged;
}

runtime::Task<std::optional<std::string>> classify_foreground(config::AppConfig settings,
                                                              std::string app_label,
                                                              std::string window_title,
                                                              DecideTransport transport) {
    if (!settings.decision_features.smart_auto_switch) co_return std::nullopt;
    // The sensitive-application rules come first: neither the name nor the
    // title of such an application leaves the machine.
    const auto& privacy = settings.privacy;
    if (privacy.sensitive_app_detection &&
        config::foreground_matches_sensitive_patterns(privacy.sensitive_app_patterns, app_label,
                                                      window_title)) {
        co_return std::nullopt;
    }
    // No spoken text is sent here, so a fixed "en" takes the place of the session language and
    // passes that gate. The sensitivity rules have had their say above, hence the false.
    auto target = endpoint_and_auth_if_allowed(settings, false, "en");
    if (!target) co_return std::nullopt;
    auto body = foreground_request(app_label, window_title);
    auto pending = ask(std::move(transport), std::move(*target), std::move(body));
    auto asked = co_await std::move(pending);
    if (!asked.answers) co_return std::nullopt;
    log::info(kDecideLog, "orvel-decide app-class model={}", asked.answers->model);
    const auto it = asked.answers->choice.find("app_class");
    if (it == asked.answers->choice.end()) co_return std::nullopt;
    const ChoiceAnswer& answer = it->second;
    // parse_response fills in 0.85 when the service gives no confidence, so such an answer passes
    // this test.
    if (answer.confidence < kMinChoiceConfidence) co_return std::nullopt;
    if (answer.choice == "browser" || answer.choice == "keep_current") co_return std::nullopt;
    // Can still be none: the class may be unknown or empty, or its mode removed or absent from the
    // settings.
    co_return app_class_mode_id(settings, answer.choice);
}

}  // namespace orvel::llm::decision
