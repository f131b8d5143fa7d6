/*
 * Reaches from b/nested up into b/internal, besides using its own internal header.
 */
#include "b/internal/helper.h"
#include "b/nested/internal/own.h"

int thing() {
    return own() + helper();
}
