#pragma once
// What the roads of a text into another window need of the session the
// program started in, made once by the composition root and handed down: the
// session itself, the RemoteDesktop portal session kept for the run, and the
// desktop's own answer of which window is in front.
#include <memory>

#include "focus/focus_answer.hpp"
#include "injection/portal_link.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::injection {

struct InsertRoads {
    platform::DesktopSession desktop;
    std::shared_ptr<libei::PortalLink> portal;  // never null once made
    std::shared_ptr<focus::FocusAnswer> focus;  // never null once made
};

// The roads of `desktop`: a fresh portal link (nothing opened yet) and the
// desktop's focus answer.
InsertRoads make_insert_roads(const platform::DesktopSession& desktop);

}  // namespace orvel::injection
