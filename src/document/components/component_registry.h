#pragma once

// Installs this library's components as the document's component makers (the frame's own
// thumbnails and masks, and the components a project reader creates from archive paths). The
// program and the tests that open projects call it once at start-up, before documents are built.
// Threads: call before other threads use documents.

namespace orb {

void registerDocumentComponents();

}  // namespace orb
