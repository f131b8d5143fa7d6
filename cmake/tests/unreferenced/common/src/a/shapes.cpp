#include "a/shapes.h"

namespace {

// A file-local helper: reached through area.
double pi() {
    return 3.14159;
}

}  // namespace

double squared(double value) {
    return value * value;
}

double area(const Circle& circle) {
    return pi() * squared(circle.radius);
}
