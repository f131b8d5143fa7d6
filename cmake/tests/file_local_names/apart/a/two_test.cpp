// Test files and test support are not library sources: their own rule keeps them apart.
namespace orb {
namespace two_test {

int helper(int v) {
    return v;
}

}  // namespace two_test
}  // namespace orb
