#include "injection/linux_compositor.hpp"

#include <exception>

#include "injection/libei.hpp"
#include "injection/linux_plan.hpp"
#include "log/log.hpp"

namespace orvel::injection {

runtime::Task<LinuxCompositorOutcome> try_linux_compositor_insert(std::string text,
                                                                  bool clipboard_allowed) {
    if (text.empty()) co_return LinuxCompositorOutcome::NotInserted();
    const auto plan = current_insert_plan();
    switch (plan) {
        case LinuxInsertPlan::X11Xtest:
        case LinuxInsertPlan::WaylandUnsupported:
            log::debug(kLinuxInjectionLog, "Linux insert plan {}: skip compositor path",
                       to_string(plan));
            co_return LinuxCompositorOutcome::NotInserted();
        case LinuxInsertPlan::WaylandVirtualKeyboard: {
            auto work = [owned = std::move(text), clipboard_allowed] {
                return inject_wayland_text_sync(owned, clipboard_allowed);
            };
            std::expected<LinuxCompositorOutcome, InjectionFailure> result;
            try {
                result = co_await runtime::blocking(std::move(work));
            } catch (const std::exception& e) {
                log::warn(kLinuxInjectionLog, "Linux compositor insert task join error: {}",
                          e.what());
                co_return LinuxCompositorOutcome::NotInserted();
            }
            if (!result) {
                log::warn(kLinuxInjectionLog, "Linux compositor insert failed: {}",
                          result.error().message);
                auto out = LinuxCompositorOutcome::NotInserted();
                out.maybe_inserted = result.error().maybe_inserted;
                co_return out;
            }
            log::info(kLinuxInjectionLog, "Linux compositor insert succeeded ({})", result->label);
            co_return *result;
        }
        case LinuxInsertPlan::WaylandLibei: {
            auto insert = libei::try_libei_insert_inner(std::move(text), clipboard_allowed);
            auto result = co_await std::move(insert);
            if (result) co_return LinuxCompositorOutcome::Inserted("wayland-libei");
            log::warn(libei::kLibeiLog, "Linux libei insert failed: {}", result.error().text);
            auto out = LinuxCompositorOutcome::NotInserted();
            out.maybe_inserted = result.error().maybe_inserted;
            co_return out;
        }
    }
    co_return LinuxCompositorOutcome::NotInserted();
}

}  // namespace orvel::injection
