#pragma once

// The public side of b.
inline int pub() {
    return 2;
}
