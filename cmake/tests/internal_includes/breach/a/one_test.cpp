/*
 * A test source in a that also includes the internal header of b.
 */
#include "b/internal/helper.h"

int oneTest() {
    return helper();
}
