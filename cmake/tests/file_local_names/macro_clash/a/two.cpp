// Defines both macros and undefines neither; otherStep() gives 2 + 3 = 5.
#define ORB_FIXTURE_STEP 2
#define ORB_FIXTURE_TEMPORARY 3

namespace orb {

int otherStep() {
    return ORB_FIXTURE_STEP + ORB_FIXTURE_TEMPORARY;
}

}  // namespace orb
