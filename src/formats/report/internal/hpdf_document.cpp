/*
 * Creates, checks and saves one libharu document. recordError receives the address of errors_ as
 * its user data, so an error raised inside a call can be read from the same object once that call
 * returns. saveAs turns down a document that has already failed, then writes to an OutputFile
 * temporary and commits it last; each way it fails leaves the document marked failed.
 */
#include "formats/report/internal/hpdf_document.h"

#include <cstdio>
#include <exception>

#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/output_file.h"
#include "foundation/utf8.h"

namespace orb::internal {

namespace {

// libharu calls this from inside the failing call, which then returns the error code.
void recordError(HPDF_STATUS errorNo, HPDF_STATUS detailNo, void* userData) {
    try {
        logOut() << "ERROR: error_no=" << errorNo << ", detail_no=" << detailNo << std::endl;
    } catch (...) {
        // Printing must never unwind through libharu's C frames.
    }
    auto* record = static_cast<HpdfErrorRecord*>(userData);
    // Later errors are logged but not stored, so errorText names the first one.
    if (record && !record->failed) {
        record->errorNo = errorNo;
        record->detailNo = detailNo;
        record->failed = true;
    }
}

std::string hex(unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%04lX", value);
    return text;
}

}  // namespace

HpdfDocument::HpdfDocument() {
    doc_ = HPDF_New(recordError, &errors_);
    if (!doc_) {
        errors_.failed = true;
    }
}

HpdfDocument::~HpdfDocument() {
    if (doc_) {
        HPDF_Free(doc_);
    }
}

std::string HpdfDocument::errorText() const {
    // The failed flag alone gives no text, because markFailed sets it without a code; saveAs then
    // words the reason itself.
    if (errors_.errorNo == 0) {
        return "";
    }
    return "libharu error " + hex(errors_.errorNo) + ", detail " +
           std::to_string(static_cast<unsigned long>(errors_.detailNo));
}

bool HpdfDocument::saveAs(const std::string& path, std::string& reason) {
    if (!doc_ || errors_.failed) {
        reason = !doc_                 ? "libharu gave no document"
                 : errorText().empty() ? "a libharu call gave no result"
                                       : errorText();
        return false;
    }
    OutputFile file(path);  // a failed save leaves no temporary: the file removes it
    if (!file.isOpen()) {
        errors_.failed = true;
        reason = file.error();
        return false;
    }
    const HPDF_STATUS status =
        HPDF_SaveToFile(doc_, utf8::encodeName(file.temporaryPath()).c_str());
    // The callback can record an error without this status showing it, so both are checked before
    // the rename.
    if (status != HPDF_OK || errors_.failed) {
        errors_.failed = true;
        reason = errorText().empty() ? "libharu cannot write the file" : errorText();
        return false;
    }
    if (!file.commit()) {
        errors_.failed = true;
        reason = "can't rename the new file to " + path;
        return false;
    }
    return true;
}

}  // namespace orb::internal
