/*
 * Combines its own folder's internal header with b's public one: 4 + 2 = 6.
 */
#include "b/nested/internal/own.h"
#include "b/pub.h"

int thing() {
    return own() + pub();
}
