// Two sources of one library with file-local functions of one name: flagged whatever their
// parameter types, since in one unit they would be overloads.
namespace orb {
namespace {

int helper(int v) {
    return v + 1;
}

}  // namespace

int one(int v) {
    return helper(v);
}

}  // namespace orb
