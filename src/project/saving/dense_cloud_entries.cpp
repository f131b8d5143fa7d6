/*
 * Keeps the one process-wide set of entry writers, which is replaced whole and read by reference.
 */
#include "project/saving/dense_cloud_entries.h"

namespace orb {

namespace {

// Built at first use, so it exists however early a library installs its writers.
DenseCloudEntryWriters& installedEntryWriters() {
    static DenseCloudEntryWriters writers;
    return writers;
}

}  // namespace

void setDenseCloudEntryWriters(const DenseCloudEntryWriters& writers) {
    installedEntryWriters() = writers;
}

const DenseCloudEntryWriters& denseCloudEntryWriters() {
    return installedEntryWriters();
}

}  // namespace orb
