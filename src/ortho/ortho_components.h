#pragma once

// Registration of the orthomosaic frame component with the project readers. Threads: call at
// start-up. Fails: never.

namespace orb {

// Adds the maker of the orthomosaic frame component to the process-wide ComponentFactory, so
// that project readers create it from its archive path. Call after registerDocumentComponents(),
// which replaces the whole set. Threads: at start-up, before documents are built.
void registerOrthoComponents();

}  // namespace orb
