#pragma once

// One libharu document with its own error record: the RAII owner that both PDF writers of this
// library (the canvas and the 3D PDF writer) build on.
//
// libharu reports an error by calling the document's error callback and then returning the
// error's code from the failing call. Here the callback only records the error on the document's
// own record (its user data) and prints the "ERROR: error_no=..., detail_no=..." line through
// the log; it never jumps. Callers check each call's status or `failed()` afterwards, so a
// document needs no process-wide recovery point and any number of documents may be written at
// once, one per thread.
//
// Owns: the HPDF_Doc (pages, fonts, images and 3D data go with it). Threads: one thread at a time
// per document. Fails: get() null when libharu gives no document; errors are recorded, sticky.

#include <hpdf.h>

#include <string>

namespace orb::internal {

// What the error callback recorded: the first error of the document and whether any occurred.
struct HpdfErrorRecord {
    HPDF_STATUS errorNo = 0;
    HPDF_STATUS detailNo = 0;
    bool failed = false;
};

class HpdfDocument {
  public:
    // HPDF_New with the recording callback; get() is null when that fails.
    HpdfDocument();
    ~HpdfDocument();
    HpdfDocument(const HpdfDocument&) = delete;
    HpdfDocument& operator=(const HpdfDocument&) = delete;

    HPDF_Doc get() const { return doc_; }
    // True once libharu reported an error or markFailed was called; nothing clears it.
    bool failed() const { return errors_.failed; }
    // Marks the document failed (a call that returned no handle without reporting an error).
    void markFailed() { errors_.failed = true; }
    const HpdfErrorRecord& errors() const { return errors_; }
    // "libharu error 0x1017, detail 0" for the first error libharu reported; "" when it reported
    // none (also when a call only returned no handle).
    std::string errorText() const;

    // Saves the document to `path` (UTF-8) under a temporary name beside it, renamed into place
    // when complete, so the file at `path` is either the old one or the whole new one. False
    // (the document failed, `reason` set) when the document has failed already, libharu cannot
    // write, or the rename fails; no temporary file is left then.
    [[nodiscard]] bool saveAs(const std::string& path, std::string& reason);

  private:
    HpdfErrorRecord errors_;
    HPDF_Doc doc_ = nullptr;
};

}  // namespace orb::internal
