/*
 * Puts lowered volumes back from the duck ledger, resumes the players named in the MPRIS ledger,
 * then restores the same volumes again until they settle, all from one ledger copy loaded at the
 * top.
 */
#include "log/log.hpp"
#include "media_control/duck_ledger.hpp"
#include "media_control/linux.hpp"
#include "media_control/linux_duck.hpp"
#include "media_control/sentinel.hpp"

namespace orvel::media_control {
namespace {
constexpr std::string_view kStartupRestoreLog = "orvel_voice::media_control::linux";
}  // namespace

void startup_restore_best_effort() {
    // Volumes first, once: what a crashed run left quiet comes back at once.
    const std::vector<DuckedVolume> lowered = duck_ledger::load();
    if (!lowered.empty()) (void)restore_volumes(lowered);

    const std::vector<std::string> names = load_mpris_ledger();
    if (!names.empty()) {
        log::info(kStartupRestoreLog,
                  "Startup media restore: attempting to resume {} MPRIS player(s)", names.size());
        PauseSnapshot snapshot;
        snapshot.mpris_paused = names;
        resume_media(snapshot);
    } else if (sentinel::was_active()) {
        log::debug(kStartupRestoreLog,
                   "Startup media restore: dictation sentinel set with no MPRIS ledger");
    }

    if (!lowered.empty()) {
        // Unlike the worker's own resume, settling here is not cut short by a newer pause.
        const std::function<bool()> never = [] { return false; };
        // Entries are dropped only after a reported success; otherwise they stay for a later
        // start.
        if (restore_until_settled(lowered, never)) duck_ledger::clear();
    }
}

}  // namespace orvel::media_control
