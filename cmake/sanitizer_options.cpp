// Linked into the test programs and the programs of a sanitizer build.
//
// allocator_may_return_null=1 covers the C allocation calls only (malloc, calloc, realloc, as
// libpng, libjpeg, libtiff and zlib use them): a request the sanitizer's allocator cannot meet
// returns null, and those libraries turn that into their own "out of memory" error, as in a
// normal build. It does not cover operator new: with this compiler the sanitizer's allocator
// ends the process with "out of memory" instead of throwing std::bad_alloc. The readers
// therefore never reach that point on a hostile header: every whole-image decode checks the
// decoding budget (image/core/decode_budget.h) before it allocates, so tests of such files set
// a small budget and expect DecodeBudgetExceeded, which behaves the same in every build.
#include <dlfcn.h>

extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

// Four libraries keep allocations of their own to the end of the process, which LeakSanitizer
// reports at exit although nothing of ours holds them:
// - the embedded Python interpreter (objects of its runtime that live as long as the process, as
//   CPython documents);
// - fontconfig, which Qt's font database initialises once for the report's and the widgets' text;
// - libdbus, whose connection Qt's xcb platform opens for the desktop's settings and keeps
//   (the OpenGL views' and the main window's tests on their X display);
// - libedit, the line editor under Python's readline module that the console loads, which keeps
//   the history entries it replaces.
// Leaks from our own code still fail. The programs of a sanitizer build link this file too, so
// the tests that start them see the same.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpython3\nleak:libfontconfig\nleak:libdbus-1\nleak:libedit\n";
}

// Libraries stay loaded to the end of the process. The leak check runs at exit and reads the data
// of the libraries still mapped: Mesa's OpenGL driver, which the window system unloads when Qt
// closes the X display, holds allocations referenced from its own data, which were then reported
// as leaks of "<unknown module>" (no suppression can name a library that is gone, and a stack
// through it loses its names). Nothing of ours unloads a library; in these builds no one does.
extern "C" int dlclose(void* handle) noexcept {
    (void)handle;
    return 0;
}
