/*
 * Binds each step the media worker runs to the real desktop function of the same purpose, so the
 * worker itself depends only on the function table it is given.
 */
#include "media_control/duck_ledger.hpp"
#include "media_control/linux.hpp"
#include "media_control/linux_duck.hpp"
#include "media_control/sentinel.hpp"
#include "media_control/worker.hpp"

namespace orvel::media_control {

MediaOps system_media_ops() {
    MediaOps ops;
    ops.init_runtime = [] { init_runtime(); };
    ops.pause_media = [] { return pause_media(); };
    // The snapshot goes through by reference, so the called function works on the worker's own
    // snapshot and not on a copy.
    ops.resume_media = [](PauseSnapshot& s) { resume_media(s); };
    ops.startup_restore_best_effort = [] { startup_restore_best_effort(); };
    ops.duck_other_audio = [](PauseSnapshot& s) { duck_other_audio(s); };
    ops.unduck_other_audio = [](PauseSnapshot& s) { unduck_other_audio(s); };
    ops.restore_until_settled = [](const std::vector<DuckedVolume>& entries,
                                   const std::function<bool()>& abort) {
        return restore_until_settled(entries, abort);
    };
    ops.clear_duck_ledger = [] { duck_ledger::clear(); };
    ops.mark_sentinel_active = [] { sentinel::mark_active(); };
    ops.clear_sentinel = [] { sentinel::clear(); };
    return ops;
}

}  // namespace orvel::media_control
