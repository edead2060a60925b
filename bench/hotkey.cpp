// The key listener's per-event work runs on the thread that drains the X11
// RECORD stream: it must stay far below the time between two key events.
#include <benchmark/benchmark.h>

#include "hotkey/listener.hpp"
#include "hotkey/parse.hpp"
#include "hotkey/registry.hpp"
#include "hotkey/validate.hpp"

namespace {

using namespace orvel::hotkey;

void install_six() {
    std::vector<HotkeyRegistration> list;
    const std::pair<const char*, const char*> entries[] = {{"hold", "ctrl+meta"},
                                                           {"toggle", "ctrl+alt+space"},
                                                           {"language-toggle", "ctrl+alt+l"},
                                                           {"ask-orvel", "ctrl+meta+shift"},
                                                           {"voice-edit", "ctrl+alt+e"},
                                                           {"mode-cycle", "ctrl+shift+m"}};
    for (const auto& [id, text] : entries) {
        HotkeyRegistration reg;
        reg.id = id;
        reg.hotkey = *parse_hotkey(text);
        reg.on_press = make_callback([] {});
        reg.on_release = make_callback([] {});
        list.push_back(std::move(reg));
    }
    apply_registrations(std::move(list));
}

// An ordinary typed letter: matched against all six and passed on.
void BM_TypedKey(benchmark::State& state) {
    install_six();
    const Key key = Key::named(KeyName::Q);
    for (auto _ : state) {
        handle_key_event(KeyEventType::Press, key);
        handle_key_event(KeyEventType::Release, key);
    }
    apply_registrations({});
}
BENCHMARK(BM_TypedKey);

// A full chord with a key: Ctrl+Alt+Space pressed and released.
void BM_ChordWithKey(benchmark::State& state) {
    install_six();
    for (auto _ : state) {
        handle_key_event(KeyEventType::Press, Key::named(KeyName::ControlLeft));
        handle_key_event(KeyEventType::Press, Key::named(KeyName::Alt));
        handle_key_event(KeyEventType::Press, Key::named(KeyName::Space));
        handle_key_event(KeyEventType::Release, Key::named(KeyName::Space));
        handle_key_event(KeyEventType::Release, Key::named(KeyName::Alt));
        handle_key_event(KeyEventType::Release, Key::named(KeyName::ControlLeft));
    }
    apply_registrations({});
}
BENCHMARK(BM_ChordWithKey);

void BM_ParseAndValidate(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(parse_hotkey("Ctrl + Alt + Shift + Page_Down"));
        benchmark::DoNotOptimize(validate_hotkey_for_os("ctrl+alt+shift+f12", "linux"));
    }
}
BENCHMARK(BM_ParseAndValidate);

}  // namespace
