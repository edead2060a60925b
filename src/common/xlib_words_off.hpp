// Xlib's macros named like plain words (None, Bool, Status, KeyPress...)
// would rename identifiers in the files a unity batch compiles after an Xlib
// user. An Xlib user includes this right after Xlib's headers and undefines
// the others it has (True, False, Success, CurrentTime) itself: right after
// this where it does not use them, at its end where it does. A second Xlib
// user later in the same batch would miss those and has to compile alone.
//
// No include guard: every Xlib user of a batch needs it anew.
#undef Bool
#undef Status
#undef None
#undef Always
#undef Above
#undef Below
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef Expose
