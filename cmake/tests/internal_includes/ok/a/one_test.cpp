/*
 * A test that includes the internal header of its own folder a.
 */
#include "a/internal/detail.h"

int oneTest() {
    return detail();
}
