#pragma once
// Test support: making one file operation of a project save fail, to show that a save stopped at
// any write leaves the old or the new project. The counted operations are ZipWriter::open (the
// temporary file cannot be created), ZipWriter::close (the archive cannot be completed), a
// component putting a file of its own in place (injectedFileFailure, formats/zip/zip_staging.h),
// and in a commit the journal's write, each rename and the journal's removal. Defined in the
// library (save_journal.cpp), where the operations consult it. Threads: the counter is atomic; arm
// it only while one save runs.

#include <cstdint>

namespace orb::testing {

// The `n`th counted operation from now fails (1: the next one); 0 disarms. Resets the count and
// disarms stopAtSaveOperation.
void failSaveOperation(std::uint64_t n);

// The exit status of a process that stopAtSaveOperation ended.
inline constexpr int kStoppedSaveStatus = 86;

// The `n`th counted operation from now ends the process at once, before it is carried out
// (std::_Exit with kStoppedSaveStatus: no destructor, flush or cleanup runs), as a kill at that
// moment would; 0 disarms. Resets the count and disarms failSaveOperation. For a forked child of
// a test, which then shows what a save killed at each step leaves on disk.
void stopAtSaveOperation(std::uint64_t n);

// Operations counted since the last failSaveOperation or stopAtSaveOperation.
std::uint64_t saveOperationsCounted();

}  // namespace orb::testing
