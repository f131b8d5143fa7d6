/*
 * Hands on the result of lonelyFunction and compares it with nothing.
 */
#include "a/lonely.h"

int check() {
    return lonelyFunction();
}
