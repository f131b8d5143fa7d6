#pragma once

// Which code the fusion takes for a pixel: the plain form, one view at a time (a pixel's
// candidates collected view by view, a candidate's point projected into each view as its check
// comes), or AVX2 lanes: the candidates collected four views at a time, and a candidate's point
// projected into every view at once before the checks (where every view is an ideal pinhole with
// its normal image). Both take the same operations on the same values in the same order and give
// the same bits.

namespace orb::internal {

enum class FusionForm { plain, lanes };

// The form fuseDepthImages takes: lanes where the processor has AVX2, unless a test chose
// another. Threads: any number.
FusionForm fusionForm();

// Makes fuseDepthImages take `form` from now on in this process (lanes on a processor without
// AVX2 takes the plain form), for tests that compare the forms; a test sets back what it found.
// Threads: not while a fusion runs.
void setFusionForm(FusionForm form);

// Whether fuseDepthImages removes a candidate that views see through reliably (its rule, on by
// default) or leaves it to the vote of support and conflict alone, as fusion decided before that
// rule: for tests that measure what the rule costs real surfaces; a test sets back what it found.
// Threads: any number may read it; set it only while no fusion runs.
bool seeThroughRemoval();
void setSeeThroughRemoval(bool on);

}  // namespace orb::internal
