#pragma once

// Registration of the DEM library's frame components (elevation model, contour lines) with the
// project readers. Threads: call at start-up. Fails: never.

namespace orb {

// Adds the makers of this library's frame components (the elevation model and contour lines) to the
// process-wide ComponentFactory, so that project readers create them from their archive paths. Call
// after registerDocumentComponents(), which replaces the whole set. Threads: at start-up, before
// documents are built.
void registerDemComponents();

}  // namespace orb
