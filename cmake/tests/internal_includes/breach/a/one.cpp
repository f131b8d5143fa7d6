/*
 * Sums values from two internal headers, one of its own folder a and one of b.
 */
#include "a/internal/detail.h"
#include "b/internal/helper.h"

int one() {
    return detail() + helper();
}
