namespace orb {
namespace {

double helper(double v) {
    return v * 2;
}

}  // namespace

double two(double v) {
    return helper(v);
}

}  // namespace orb
