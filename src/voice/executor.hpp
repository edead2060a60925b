#pragma once
// Runs the action of a matched voice command with the desktop context the
// dictation captured, and says what the caller does next: insert text, open
// the review window, or nothing but the status already shown. A failure is a
// short text for the user.
//
//   auto done = co_await voice::execute_voice_command_with_context(
//       ports, *matched, settings, context, services);
//   if (!done) show_error(done.error());
//
// `ports` must outlive the awaited task.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "config/app_config.hpp"
#include "llm/endpoints.hpp"
#include "runtime/runtime.hpp"
#include "voice/command_match.hpp"
#include "voice/command_ports.hpp"
#include "voice/web_context.hpp"

namespace orvel::voice {

struct CommandLlmTiming {
    std::string provider;
    std::string model;
    std::uint32_t duration_ms = 1;  // at least 1
    bool operator==(const CommandLlmTiming&) const = default;
};

struct OutcomeDone {
    std::string message;
    std::optional<CommandLlmTiming> llm_timing;
    bool operator==(const OutcomeDone&) const = default;
};
struct OutcomeInsert {
    std::string text;
    std::optional<std::string> message;
    std::optional<CommandLlmTiming> llm_timing;
    bool replace_selection = false;
    bool operator==(const OutcomeInsert&) const = default;
};
struct OutcomeReview {
    std::string command_id;
    std::string command_name;
    std::string instruction;
    std::string answer;
    std::optional<CommandLlmTiming> llm_timing;
    bool operator==(const OutcomeReview&) const = default;
};
using CommandExecutionOutcome = std::variant<OutcomeDone, OutcomeInsert, OutcomeReview>;
using CommandResult = std::expected<CommandExecutionOutcome, std::string>;

// What the dictation captured when it started.
struct CommandContext {
    std::optional<std::string> selection = std::nullopt;
    std::optional<std::string> clipboard = std::nullopt;
    std::optional<std::string> app_name = std::nullopt;
    std::optional<std::string> window_content = std::nullopt;
    std::optional<std::string> browser_url = std::nullopt;
    bool sensitive = false;  // the foreground application is marked sensitive
};

// Where the outside services live: the vendors' hosts in the program,
// loopback stand-ins in tests.
struct CommandServices {
    llm::LlmUrls llm;
    WebContextUrls web;
};

runtime::Task<CommandResult> execute_voice_command_with_context(CommandPorts& ports,
                                                                MatchedVoiceCommand matched,
                                                                config::AppConfig settings,
                                                                CommandContext context,
                                                                CommandServices services = {});

// The delivery in force: the command's own, else the settings' default
// (where inherit_global means instant_insert).
config::CommandDeliveryMode effective_delivery(const config::VoiceCommandItem& command,
                                               const config::AppConfig& settings);

}  // namespace orvel::voice
