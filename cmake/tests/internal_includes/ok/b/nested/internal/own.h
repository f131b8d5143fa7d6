/*
 * Internal to b/nested, whose thing.cpp includes it from the same folder.
 */
#pragma once

inline int own() {
    return 4;
}
