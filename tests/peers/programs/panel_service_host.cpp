// The real panel service (org.orvel.Voice1 from orvel_core) in a process of
// its own, so a test can end it and start it again as the main program would
// come and go while a panel applet keeps running.
//
//   orvel-panel-service-host [--log FILE] [INITIAL]
//
// INITIAL and every line on stdin are JSON objects keyed by property name
// ({"State": "Recording", "Level": 0.4, "Modes": [["default", "Plain", ""]]});
// INITIAL is the state the service starts with, a line is one published
// update. Prints "ready" once the name is owned and "command <what>" for each
// command an applet sent (the panel tests' wording), also appended to FILE
// when given (for a host the bus starts by activation). Serves until ended
// by a signal, also after the end of input.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "panel_bus/service.hpp"
#include "peers/panel_commands.hpp"

namespace {

using orvel::panel_bus::PanelUpdate;

template <class T>
void take(const nlohmann::json& j, const char* key, std::optional<T>& field) {
    if (auto it = j.find(key); it != j.end()) field = it->get<T>();
}

PanelUpdate update_from(const nlohmann::json& j) {
    PanelUpdate u;
    take(j, "State", u.state);
    take(j, "ModeId", u.mode_id);
    take(j, "ModeName", u.mode_name);
    take(j, "AccentColor", u.accent_color);
    take(j, "Level", u.level);
    take(j, "ElapsedSecs", u.elapsed_secs);
    take(j, "Attempt", u.attempt);
    take(j, "ExpectedSecs", u.expected_secs);
    take(j, "DictationEnabled", u.dictation_enabled);
    take(j, "WordCount", u.word_count);
    take(j, "SensitiveApp", u.sensitive_app);
    take(j, "ErrorMessage", u.error_message);
    take(j, "StatusMessage", u.status_message);
    take(j, "WaveformStyle", u.waveform_style);
    take(j, "PillScale", u.pill_scale);
    take(j, "SessionKind", u.session_kind);
    take(j, "CommandName", u.command_name);
    take(j, "CommandInstruction", u.command_instruction);
    take(j, "CommandStage", u.command_stage);
    take(j, "CommandResultText", u.command_result_text);
    take(j, "CommandTargetApp", u.command_target_app);
    take(j, "ContextSources", u.context_sources);
    take(j, "CanRetranscribe", u.can_retranscribe);
    take(j, "NeedsFixCode", u.needs_fix_code);
    take(j, "Copied", u.copied);
    if (auto it = j.find("Modes"); it != j.end()) {
        u.modes.emplace();
        for (const auto& m : *it)
            u.modes->push_back({m.at(0).get<std::string>(), m.at(1).get<std::string>(),
                                m.at(2).get<std::string>()});
    }
    return u;
}

std::mutex g_out;
std::FILE* g_log = nullptr;
// An applet that waits for the name attaches the moment it is owned, before
// "ready" is printed: its commands wait here so "ready" is always the first line.
bool g_ready = false;
std::vector<std::string> g_early;

void write_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
    if (g_log != nullptr) {
        std::fputs((line + "\n").c_str(), g_log);
        std::fflush(g_log);
    }
}

void say(const std::string& line) {
    std::lock_guard lock(g_out);
    if (!g_ready) {
        g_early.push_back(line);
        return;
    }
    write_line(line);
}

void say_ready() {
    std::lock_guard lock(g_out);
    write_line("ready");
    g_ready = true;
    for (const auto& line : g_early) write_line(line);
    g_early.clear();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        int arg = 1;
        if (argc > 2 && std::string(argv[1]) == "--log") {
            g_log = std::fopen(argv[2], "a");
            arg = 3;
        }
        orvel::panel_bus::PanelSnapshot initial;
        if (argc > arg) initial.apply(update_from(nlohmann::json::parse(argv[arg])));
        auto bus = orvel::panel_bus::start(std::move(initial), [](auto command) {
            say("command " + orvel::test::describe(command));
        });
        if (!bus) {
            std::fprintf(stderr, "cannot serve: %s\n", bus.error().message().c_str());
            return 1;
        }
        say_ready();
        std::string line;
        while (std::getline(std::cin, line))
            if (!line.empty()) bus->publish(update_from(nlohmann::json::parse(line)));
        for (;;) pause();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvel-panel-service-host: %s\n", e.what());
        return 2;
    }
    return 0;
}
