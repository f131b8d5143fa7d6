namespace orb {
namespace {

using std::max;  // the same using-declaration in two sources names one thing

// The one file-local helper of this library.
int helper(int v) {
    return v * 2;
}

}  // namespace

struct Widget {
    static int kLimit;
    int draw(int v) const;
};

int Widget::kLimit = 4;  // a definition of a member declared in the class

int Widget::draw(int v) const {
    return helper(v) + kLimit;
}

}  // namespace orb
