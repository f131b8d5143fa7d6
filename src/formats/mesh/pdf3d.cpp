/*
 * Holds one process-wide writer function behind a mutex; a call copies it under the lock and runs
 * the copy afterwards.
 */
#include "formats/mesh/pdf3d.h"

#include <mutex>

namespace orb {

namespace {

// Built on first use, so a call during another file's static initialization still finds it
// constructed.
std::mutex& pdf3dMutex() {
    static std::mutex mutex;
    return mutex;
}

Pdf3dWriter& installedPdf3dWriter() {
    static Pdf3dWriter writer;
    return writer;
}

}  // namespace

void setPdf3dWriter(Pdf3dWriter writer) {
    const std::lock_guard<std::mutex> lock(pdf3dMutex());
    installedPdf3dWriter() = std::move(writer);
}

bool writePdf3d(const std::string& pdfPath, const std::string& u3dPath, const Viewpoint& view,
                const std::string& text, std::string& reason) {
    Pdf3dWriter writer;
    {
        // Holding the lock only for the copy lets exports overlap, and lets a writer call
        // setPdf3dWriter without deadlock.
        const std::lock_guard<std::mutex> lock(pdf3dMutex());
        writer = installedPdf3dWriter();
    }
    if (!writer) {
        reason = kPdf3dUnavailable;
        return false;
    }
    return writer(pdfPath, u3dPath, view, text, reason);
}

}  // namespace orb
