/*
 * Moves the waiting desktop calls onto the blocking pool and writes the command notch's progress
 * event as JSON.
 */
#include "voice/command_ports.hpp"

#include <nlohmann/json.hpp>

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::voice {

runtime::Task<Result<void>> copy_text(CommandPorts& ports, std::string text) {
    // The reference to text stays valid because this coroutine's frame, which owns it, lives until
    // the awaited work ends.
    auto work = [&ports, &text] { return ports.copy_to_clipboard(text); };
    auto copied = co_await runtime::blocking(std::move(work));
    co_return copied;
}

runtime::Task<Result<void>> press(CommandPorts& ports, KeyAction key) {
    auto work = [&ports, key] { return ports.press_key(key); };
    auto pressed = co_await runtime::blocking(std::move(work));
    co_return pressed;
}

std::string command_notch_progress_json(const CommandNotchProgress& p) {
    nlohmann::ordered_json j;
    // ordered_json keeps insertion order, so a new key must be added at its alphabetical place.
    j["command_id"] = p.command_id;
    j["command_name"] = p.command_name;
    j["context_sources"] = p.context_sources;
    j["instruction"] = p.instruction;
    j["partial_text"] = p.partial_text ? nlohmann::ordered_json(*p.partial_text) : nullptr;
    j["stage"] = p.stage;
    j["target_app_label"] =
        p.target_app_label ? nlohmann::ordered_json(*p.target_app_label) : nullptr;
    // Invalid UTF-8 is replaced; the default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvel::voice
