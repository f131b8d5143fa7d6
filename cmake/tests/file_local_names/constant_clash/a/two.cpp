namespace orb::detail {

const double kLimit = 0.25;
extern const char* kLabel;

}  // namespace orb::detail
