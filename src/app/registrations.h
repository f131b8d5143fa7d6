#pragma once

// What the program registers before any document is read or any task made by name: the makers
// of every frame component (so that projects open with their dense clouds, DEMs, orthomosaics
// and tiled models), the export tasks (and with them the 3D PDF writer), the commands' job
// runner (runWithProgress), and, in node mode, the
// jobs the processing node runs.
//
// Threads: the main thread, at start-up, before other threads. Fails: never (a second call
// changes nothing).

namespace orb {

void registerProcessingLibraries();
// The node's jobs (the distributed jobs library), when it is part of the build.
void registerNodeJobs();

}  // namespace orb
