// A program's shell compiled as one unit (orb_unity_build, no orb_module): its sources are
// held to the rule as a library's are.
namespace orb {
namespace {

int helper() {
    return 1;
}

}  // namespace
}  // namespace orb
