// A macro two sources define and leave defined; the one undefined at its file's end is not
// listed.
#define ORB_FIXTURE_STEP 1
#define ORB_FIXTURE_TEMPORARY 2

namespace orb {

int step() {
    return ORB_FIXTURE_STEP + ORB_FIXTURE_TEMPORARY;
}

}  // namespace orb

#undef ORB_FIXTURE_TEMPORARY
