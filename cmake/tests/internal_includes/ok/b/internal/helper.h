/*
 * Internal to b; a/one.cpp names this header only in a comment and a string.
 */
#pragma once

inline int helper() {
    return 3;
}
