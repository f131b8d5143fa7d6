// Test files and test support are not library sources: their own rule keeps them apart.
namespace orb {
namespace {

int helper(int v) {
    return v;
}

}  // namespace
}  // namespace orb
