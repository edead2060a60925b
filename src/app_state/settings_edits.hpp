#pragma once
// The settings changes the tray and the panel applets ask for, waiting to be
// saved. Each setting keeps one value, the last asked for, so a burst of
// requests from any session process costs a few saves, never one per request,
// and what waits stays small whatever arrives. A dictation switch is saved
// ahead of a waiting mode change.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvel::app_state {

// Who asked: each surface reports a failure in its own words.
enum class EditSource { tray, panel };

// `dictation_enabled` set, or flipped when `enabled` is none.
struct DictationSwitchRequest {
    std::optional<bool> enabled;
    EditSource from = EditSource::panel;
};
// One of the panel's options ("polish", "quiet-apps", "sounds").
struct OptionRequest {
    std::string id;
    bool on = false;
};
// The active mode, chosen as the settings window chooses it.
struct ModeRequest {
    std::string mode_id;
};
using SettingsEditRequest = std::variant<DictationSwitchRequest, OptionRequest, ModeRequest>;

// What waits, one value per setting.
struct WaitingSettingsEdits {
    // The dictation switch: the value asked for last (none: the live value),
    // then flipped when an odd number of toggles came after it.
    bool dictation = false;
    std::optional<bool> dictation_value;
    bool dictation_flip = false;
    // Whether the last dictation request was a plain toggle, and whose.
    bool dictation_toggle = false;
    EditSource dictation_from = EditSource::panel;
    std::vector<OptionRequest> options;  // in the order of each id's last request
    std::optional<std::string> mode_id;

    bool empty() const { return !dictation && options.empty() && !mode_id; }
    // The dictation value to store over the live one.
    bool dictation_for(bool live) const { return dictation_value.value_or(live) != dictation_flip; }
};

class SettingsEditQueue {
public:
    // More distinct option ids than this wait for no one: the panel sends three.
    static constexpr std::size_t kMaxOptions = 8;

    enum class Added {
        start_drain,  // no drain runs: the caller starts one
        waiting,      // the running drain takes it
        refused,      // an option id beyond the bound: nothing changed
    };
    // Merges the request into what waits.
    Added add(SettingsEditRequest request);
    // Everything waiting, as one batch; none when nothing waits, which also
    // ends the drain (the next add starts a new one).
    std::optional<WaitingSettingsEdits> take();

private:
    std::mutex mutex_;
    WaitingSettingsEdits waiting_;
    bool draining_ = false;
};

}  // namespace orvel::app_state
