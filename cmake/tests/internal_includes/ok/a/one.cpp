#include <vector>

#include "a/internal/detail.h"
#include "b/pub.h"
// #include "b/internal/helper.h" stays a comment
const char* kText = "#include \"b/internal/helper.h\"";

int one() {
    return detail() + pub();
}
