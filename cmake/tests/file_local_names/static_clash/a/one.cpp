// `static` at namespace scope is file-local too; a static member of a class is not.
namespace orb {

static int helper(int v) {
    return v + 1;
}

struct Counter {
    static int next(int v);
};

int one(int v) {
    return helper(v) + Counter::next(v);
}

}  // namespace orb
