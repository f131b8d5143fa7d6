// Another library may use the same file-local name: its sources are compiled in units of their
// own.
namespace orb {
namespace {

int helper(int v) {
    return v - 1;
}

}  // namespace

int three(int v) {
    return helper(v);
}

}  // namespace orb
