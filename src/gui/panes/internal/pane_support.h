#pragma once

// What several panes share: the workspace notification bits they follow and the counted
// confirmation question asked through the command framework's dialog seam.

namespace orb {
namespace internal {

// Workspace notification bits: the chunk list and the active chunk changed.
constexpr int kWorkspaceChunkListChanged = 1;
constexpr int kWorkspaceActiveChunkChanged = 2;

// Asks `question` (translated in the context "Confirmations" with the plural count `n`) through
// commandDialogs(); true for Yes.
bool confirmCount(const char* question, int n);

}  // namespace internal
}  // namespace orb
