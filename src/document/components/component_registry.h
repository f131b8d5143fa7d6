#pragma once

// Installs this library's components as the document's component makers (the frame's own
// thumbnails and masks, and the components a project reader creates from archive paths), and
// installs the project XML as the document's project storage (installProjectXmlStorage), through
// which chunks and frames of XML projects load and save. The program and the tests that open
// projects call it once at start-up, before documents are built; calling it again installs the
// same makers and a new storage.
// Threads: call before other threads use documents.

namespace orb {

void registerDocumentComponents();

}  // namespace orb
