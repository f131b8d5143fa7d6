namespace orb {
namespace {

int helper() {
    return 2;
}

}  // namespace
}  // namespace orb
