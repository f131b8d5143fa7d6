namespace orb {
namespace {

int helper() {
    return 1;
}

}  // namespace
}  // namespace orb
