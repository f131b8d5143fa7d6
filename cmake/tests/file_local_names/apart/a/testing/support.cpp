// Test support is compiled into the test program, not the library.
namespace orb::testing {

static int helper(int v) {
    return -v;
}

int supportValue() {
    return helper(1);
}

}  // namespace orb::testing
