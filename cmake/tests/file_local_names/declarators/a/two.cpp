/*
 * Repeats kLon, kTopRight and scale from one.cpp at file-local scope; kLeft there stays inside
 * Side.
 */
namespace orb {
namespace {

const char* const kLon = "lon";
constexpr int kTopRight = 1;
constexpr int kLeft = 0;

float scale(float v) {
    return v / 2;
}

}  // namespace

int two() {
    return kTopRight + kLeft + static_cast<int>(kLon[0]);
}

}  // namespace orb
