// Every declarator of a declaration and every enumerator of an unscoped enum is a name; an
// operator= or a template's default argument starts no initialiser that would hide what follows.
// A using-declaration declares its name too.
namespace orb {

struct Slot {
    Slot& operator=(const Slot& other);
    int value = 0;
};

Slot& Slot::operator=(const Slot& other) {
    value = other.value;
    return *this;
}

template <class T = int>
T zero() {
    return T();
}

namespace detail {
inline double scale(double v) {
    return 2 * v;
}
}  // namespace detail

namespace {

using detail::scale;
constexpr int kLat = 0, kLon = 1;
enum Corner { kTopLeft, kTopRight = 2 };
enum class Side { kLeft, kRight };

}  // namespace

int one() {
    return kLat + kLon + kTopLeft + kTopRight + static_cast<int>(Side::kLeft) + zero();
}

}  // namespace orb
