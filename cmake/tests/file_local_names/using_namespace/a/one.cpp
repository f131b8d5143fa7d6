// A using-directive at namespace scope reaches every source compiled after this one in its unit;
// one in a function body does not.
namespace orb {
namespace keys {
constexpr int kFirst = 1;
}  // namespace keys

namespace {
using namespace keys;
}  // namespace

int first() {
    using namespace keys;
    return kFirst;
}

}  // namespace orb
