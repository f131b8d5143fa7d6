/*
 * Keeps the process-wide readers in a function-local static, built on first use with null
 * pointers, so installing works even during static initialisation.
 */
#include "project/loading/dense_cloud_members.h"

namespace orb {

namespace {

DenseCloudMemberReaders& installedMemberReaders() {
    static DenseCloudMemberReaders readers;
    return readers;
}

}  // namespace

void setDenseCloudMemberReaders(const DenseCloudMemberReaders& readers) {
    installedMemberReaders() = readers;
}

const DenseCloudMemberReaders& denseCloudMemberReaders() {
    return installedMemberReaders();
}

}  // namespace orb
