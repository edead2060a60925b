#pragma once
// The single entry to the compositor's own insert roads on Wayland: the
// input method or virtual keyboard (COSMIC), emulated input through the
// RemoteDesktop portal (GNOME, KDE). Chosen by the insert plan; never fails:
// a failure is one warning and NotInserted.
#include <string>

#include "injection/wayland_insert.hpp"
#include "runtime/runtime.hpp"

namespace orvel::injection {

runtime::Task<LinuxCompositorOutcome> try_linux_compositor_insert(std::string text,
                                                                  bool clipboard_allowed);

}  // namespace orvel::injection
