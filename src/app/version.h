#pragma once

// The program's version: four numbers fixed when the program is built (major, minor and patch
// from the project, the build number from the build folder's ORB_BUILD_NUMBER, 2834 unless set),
// and the texts the banners, the usage text, -dumpversion, crash reports and node registration
// print. The report and the about and update dialogs show the same numbers.
//
// Threads: constants and pure functions.

#include <string>

namespace orb {

struct ProgramVersion {
    int major;
    int minor;
    int patch;
    int build;
};

constexpr ProgramVersion kProgramVersion = {ORB_VERSION_MAJOR, ORB_VERSION_MINOR, ORB_VERSION_PATCH,
                                            ORB_VERSION_BUILD};

// "1.2.6": major, minor and patch (what -dumpversion prints).
std::string shortVersionText();
// "1.2.6 build 2834 (64 bit)": the banners' form, with the pointer width in bits.
std::string longVersionText();
// "1.2.6.2834": the four numbers (crash annotations, node registration).
std::string fullVersionText();

}  // namespace orb
