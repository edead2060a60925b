/*
 * Each call makes a new portal link; copies of one result share it.
 */
#include "injection/insert_roads.hpp"

namespace orvel::injection {

InsertRoads make_insert_roads(const platform::DesktopSession& desktop) {
    return {desktop, std::make_shared<libei::PortalLink>(), focus::make_focus_answer(desktop)};
}

}  // namespace orvel::injection
