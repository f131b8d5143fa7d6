// Linked into the test programs of a sanitizer build.
//
// allocator_may_return_null=1 covers the C allocation calls only (malloc, calloc, realloc, as
// libpng, libjpeg, libtiff and zlib use them): a request the sanitizer's allocator cannot meet
// returns null, and those libraries turn that into their own "out of memory" error, as in a
// normal build. It does not cover operator new: with this compiler the sanitizer's allocator
// ends the process with "out of memory" instead of throwing std::bad_alloc. The readers
// therefore never reach that point on a hostile header: every whole-image decode checks the
// decoding budget (image/core/decode_budget.h) before it allocates, so tests of such files set
// a small budget and expect DecodeBudgetExceeded, which behaves the same in every build.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

// Two libraries keep allocations of their own to the end of the process, which LeakSanitizer
// reports at exit although nothing of ours holds them: the embedded Python interpreter (objects
// of its runtime that live as long as the process, as CPython documents) and fontconfig, which
// Qt's font database initialises once for the report's text. Leaks from our own code still fail.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpython3\nleak:libfontconfig\n";
}
