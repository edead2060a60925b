#pragma once
// Self-update: the channel's release check (About page, tray, schedule), its
// record in the settings, and the verified download and installation.
#include <optional>
#include <string>

#include "ipc/dispatcher.hpp"

namespace orvel::commands {

runtime::Task<ipc::Answer> check_for_updates(ipc::Invocation call);
runtime::Task<ipc::Answer> download_and_install_update(ipc::Invocation call);

// One scheduled check: records it, notifies a newly found version once.
runtime::Task<Result<void>> run_update_check(ipc::AppHandle& app);
// The tray's check: always says what it found.
runtime::Task<Result<void>> run_update_check_user_initiated(ipc::AppHandle& app);
// Start-up: drops a stored pending version that is no longer newer.
runtime::Task<void> clear_stale_pending_update(ipc::AppHandle& app);
// The background schedule (none while ORVEL_CONFIG_DIR is set).
void spawn_scheduled_update_checks(ipc::AppHandle& app);

// When the next scheduled check is due, in milliseconds from `now_ms`.
std::uint64_t scheduled_check_delay_ms(bool beta, std::uint64_t last_check_ms, std::uint64_t now_ms,
                                       bool clock_before_epoch, bool immediate);

// "Package update cancelled or failed with exit code Some(126)" / "... None".
std::string installer_failure_text(std::optional<int> exit_code);

}  // namespace orvel::commands
