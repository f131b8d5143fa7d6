#pragma once

namespace orb {

// Run-time choice between the plain and the SSE inner loops of the image filters (the row pass
// and the single-precision column pass of the separable filter, the one-channel float bilateral
// filter). The vector loops are used when the processor reports SSE2 (cpuFeatures) and they have
// not been switched off here. Both kinds of loop give bit-identical results: the vector loops
// perform the same single-precision operations in the same order per sample, only several
// samples at once.

// True when the filters may take their SSE loops.
bool filterVectorPathsEnabled();

// Switches the SSE loops off (false) or back on (true, still subject to the processor). Meant for
// tests and benchmarks that compare the two kinds of loop; process-wide, takes effect at the next
// filter call. Safe to call from any thread.
void setFilterVectorPathsEnabled(bool enabled);

// True when the filters' vector loops may widen to 8-wide AVX: the processor has it and it has not
// been switched off here. SSE and AVX loops give the same bits.
bool filterAvxPathsEnabled();

// Keeps the vector loops at SSE (false) or lets them use AVX again (true, the default). Meant for
// tests that compare the two; process-wide, takes effect at the next filter call.
void setFilterAvxPathsEnabled(bool enabled);

}  // namespace orb
