/*
 * The static template helper shares its name with one.cpp's function, while next belongs to Other.
 */
namespace orb {

template <class T>
static T helper(T v) {
    return v;
}

struct Other {
    static int next(int v) { return v; }
};

double two(double v) {
    return helper(v) + Other::next(1);
}

}  // namespace orb
