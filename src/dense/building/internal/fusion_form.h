#pragma once

// Which code projects a candidate's point into the views of the fusion's visibility test: the
// plain form, one view at a time as each check comes, or AVX2 lanes that project it into every
// view at once before the checks (used where every view is an ideal pinhole with its normal
// image). Both take the same operations on the same values in the same order and give the same
// bits.

namespace orb::internal {

enum class FusionForm { plain, lanes };

// The form fuseDepthImages takes: lanes where the processor has AVX2, unless a test chose
// another. Threads: any number.
FusionForm fusionForm();

// Makes fuseDepthImages take `form` from now on in this process (lanes on a processor without
// AVX2 takes the plain form), for tests that compare the forms; a test sets back what it found.
// Threads: not while a fusion runs.
void setFusionForm(FusionForm form);

}  // namespace orb::internal
