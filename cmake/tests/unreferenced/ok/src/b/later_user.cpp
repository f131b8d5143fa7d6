#include "a/later.h"

// Neither the "/*" nor the "//" in the raw string opens a comment: the call after it counts.
const char* kPattern = R"(files src/*.h, see http://host)";

int useLater() {
    return laterUsed();
}

/* A block comment after it. */
