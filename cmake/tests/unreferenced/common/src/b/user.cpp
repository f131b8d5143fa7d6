/*
 * Returns 5: the default circle's 3.14159 plus the scaled 2.0, cut to int.
 */
#include "a/shapes.h"

int main() {
    Circle c;
    return int(area(c) + scaled(1.0));
}
