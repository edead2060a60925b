#pragma once
// The single entry to the compositor's own insert roads on Wayland: the
// input method or virtual keyboard (COSMIC), emulated input through the
// RemoteDesktop portal (GNOME, KDE). Chosen by the insert plan; never fails:
// a failure is one warning and NotInserted.
#include <cstdint>
#include <expected>
#include <string>

#include "injection/insert_roads.hpp"
#include "injection/wayland_insert.hpp"
#include "platform/desktop_session.hpp"
#include "runtime/runtime.hpp"

namespace orvel::injection {

runtime::Task<LinuxCompositorOutcome> try_linux_compositor_insert(std::string text,
                                                                  bool clipboard_allowed,
                                                                  InsertRoads roads);
// The dictation pipeline's entry: the same insert, nothing added.
runtime::Task<LinuxCompositorOutcome> try_linux_compositor_insert_if_needed(std::string text,
                                                                            bool clipboard_allowed,
                                                                            InsertRoads roads);
// The input-method commit after the target was re-activated.
runtime::Task<LinuxCompositorOutcome> try_linux_ime_insert(std::string text);

// Key actions around a compositor insert, chosen by the plan.
using KeyActionResult = std::expected<void, std::string>;
runtime::Task<KeyActionResult> try_linux_compositor_return(InsertRoads roads);
runtime::Task<KeyActionResult> try_linux_compositor_undo(InsertRoads roads);
runtime::Task<KeyActionResult> try_linux_compositor_backspaces(std::uint32_t count,
                                                               InsertRoads roads);

}  // namespace orvel::injection
