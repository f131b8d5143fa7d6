// A const variable at namespace scope has internal linkage: two sources' constants of one name
// would be redefinitions in one unit. A pointer to const is not const itself (external linkage).
namespace orb::detail {

constexpr double kLimit = 0.5;
const char* kLabel = "one";

}  // namespace orb::detail
