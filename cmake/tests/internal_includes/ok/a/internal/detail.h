/*
 * Gives the sources of a the value 1; inline lets several of them include it.
 */
#pragma once

inline int detail() {
    return 1;
}
