#pragma once
// Small records the application state holds for the overlay, the assistant
// and the voice-command review. Areas that own a record's behaviour may move
// it to their own header; the state only needs it copyable.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "focus/external_foreground.hpp"
#include "focus/linux_origin.hpp"
#include "runtime/cancellation.hpp"
#include "take/last_capture.hpp"
#include "voice/browser_url.hpp"
#include "voice/command_review.hpp"

namespace orvel::app_state {

using focus::ExternalForegroundCache;
using focus::LinuxFocusTarget;
using pipeline::LastCapture;

// A task the state can stop: cancelling the token ends it at its next check.
// The task fires `finished` when it ends, so others can wait for it.
struct TaskHandle {
    runtime::CancellationToken token;
    runtime::CancellationToken finished;
    void abort() const { token.cancel(); }
};

// A pending plan of the Ask assistant.
struct PendingHeyOrvelPlan {
    std::string first;
    std::string second;
};

// A result that could not be inserted and waits for a retry.
struct PendingInjection {
    std::string text;
    std::optional<std::string> target_app_name;
    std::optional<std::string> target_label;
    // The failed insert may have put part of the text in the window: it is
    // offered to copy, never typed again.
    bool maybe_inserted = false;
};

using voice::ActiveCommandReview;
using voice::BrowserUrlCache;
using voice::CommandReviewTurn;

}  // namespace orvel::app_state
