// Linked into the test programs of a sanitizer build. A hostile file may declare an image larger
// than memory; the readers must then fail with std::bad_alloc, as they do in a normal build,
// instead of the sanitizer's allocator ending the process.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
