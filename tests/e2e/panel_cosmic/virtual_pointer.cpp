/*
 * Connects to the compositor as a Wayland client of its own and creates a virtual pointer that
 * tests can move and click. The constructor binds the seat and the pointer manager from the
 * registry, and throws if either is absent. Each movement or button change is then sent as an
 * event closed by a frame, followed by a sync.
 */
#include "virtual_pointer.hpp"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace orvel::test {

struct VirtualPointer::Impl {
    wl_display* display = nullptr;
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* manager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    int width = 0, height = 0;
    // Event timestamps come from this counter, not a clock; it goes up by one per event, so they
    // stay in order.
    std::uint32_t time_ms = 1;

    static void global(void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
        auto* self = static_cast<Impl*>(data);
        // With several seats, the first one announced is kept.
        if (std::strcmp(iface, wl_seat_interface.name) == 0 && !self->seat)
            self->seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
        if (std::strcmp(iface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
            self->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
                wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
    static void global_remove(void*, wl_registry*, uint32_t) {}
    void sync() {
        // The roundtrip returns once the compositor has handled the requests; the pause gives
        // other clients time to react.
        wl_display_roundtrip(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
};

VirtualPointer::VirtualPointer(int output_width, int output_height) : impl_(new Impl) {
    impl_->width = output_width;
    impl_->height = output_height;
    impl_->display = wl_display_connect(nullptr);
    if (!impl_->display) throw std::runtime_error("no Wayland display for the virtual pointer");
    // Static because libwayland keeps the pointer to the listener instead of copying it.
    static const wl_registry_listener listener = {Impl::global, Impl::global_remove};
    wl_registry* registry = wl_display_get_registry(impl_->display);
    wl_registry_add_listener(registry, &listener, impl_.get());
    // The registry's globals are delivered during this roundtrip; until then manager and seat are
    // null.
    wl_display_roundtrip(impl_->display);
    if (!impl_->manager || !impl_->seat)
        throw std::runtime_error("the compositor offers no virtual pointer");
    impl_->pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(impl_->manager, impl_->seat);
    impl_->sync();
}

VirtualPointer::~VirtualPointer() {
    if (impl_->pointer) zwlr_virtual_pointer_v1_destroy(impl_->pointer);
    if (impl_->display) {
        // Gets the destroy request to the compositor before the connection closes.
        wl_display_roundtrip(impl_->display);
        wl_display_disconnect(impl_->display);
    }
}

void VirtualPointer::move_to(int x, int y) {
    // The position is a fraction of the extent: x 400 of 1280 is 31.25% across.
    zwlr_virtual_pointer_v1_motion_absolute(impl_->pointer, impl_->time_ms++, x, y, impl_->width,
                                            impl_->height);
    zwlr_virtual_pointer_v1_frame(impl_->pointer);
    impl_->sync();
}

void VirtualPointer::click() {
    zwlr_virtual_pointer_v1_button(impl_->pointer, impl_->time_ms++, BTN_LEFT,
                                   WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(impl_->pointer);
    // Syncing between press and release keeps them apart, holding the button for at least 30 ms.
    impl_->sync();
    zwlr_virtual_pointer_v1_button(impl_->pointer, impl_->time_ms++, BTN_LEFT,
                                   WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(impl_->pointer);
    impl_->sync();
}

}  // namespace orvel::test
