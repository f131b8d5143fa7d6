#pragma once

// Labels and photo paths compared without regard to letter case.

#include <string>

namespace orb::internal {

// The text case-folded by ICU's full Unicode case folding (so "STRASSE" and "straße" fold alike,
// and "ÉCHELLE" and "échelle"); text that is not valid UTF-8 falls back to lowering its ASCII
// letters alone. Threads: any thread.
std::string foldCase(const std::string& text);

}  // namespace orb::internal
