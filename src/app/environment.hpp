#pragma once
// The process environment the windowing toolkit, the web-view engine and the
// audio layer read when they start. Written once, on the main thread, before
// any other thread exists.
namespace orvel::app {

// GDK_BACKEND is always written ("wayland" only when ORVEL_GDK_BACKEND asks
// for it, else "x11"); the three WebKit switches are set to "1" only when
// their ORVEL_ variable asks and the target is not present already.
void apply_linux_gdk_backend();

// The allocators of the program and of WebKit's processes. WebKit's web
// processes allocate with the C library ("Malloc=1"): WebKit's own allocator
// returns memory on a 100 ms timer that every message of the overlay's
// heartbeat wakes again, which kept an idle web process several times busier
// than a still page (the pages are the program's own, never the web's). The
// C library keeps two arenas ("MALLOC_ARENA_MAX=2", and the same for this
// process): with one per thread, the program and a web process each held
// some 20 MB more after a few dictations. A variable already present stays
// as it is, and this process then keeps the C library's own choice.
// This process keeps WebKit's allocator (it chose before main ran); its
// scavenger is let sleep after one second without work instead of ten.
void apply_linux_allocators();

// JACK_NO_START_SERVER becomes "1" unless it holds a non-blank UTF-8 value.
void apply_linux_jack_no_start_server();

}  // namespace orvel::app
