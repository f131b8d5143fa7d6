// Names that are not file-local to two sources of one library: nothing is listed.
#include <string>

namespace orb {
namespace {

using std::max;  // the same using-declaration in two sources names one thing

// Members of a file-local class are the class's own.
struct Parser {
    int helper(int v) const { return v; }
    static const int kLimit = 3;
};

const std::string kText = "helper(int)";  // a literal: "kLimit" is no declaration

}  // namespace

int Widget_draw(int v) {
    // Names in a function body are the body's own.
    const int kLimit = 2;
    auto helper = [](int x) { return x + 1; };
    return helper(v) + kLimit + Parser().helper(v) + static_cast<int>(kText.size());
}

}  // namespace orb
