#pragma once

// Frame index lists typed by the user in processing and export dialogs, such as "1,3-5": numbers
// and ranges of one-based frame numbers separated by commas, turned into zero-based indices.
//
// Threads: a pure function. Fails: never; text that names nothing valid adds nothing.

#include <QString>

#include <cstddef>
#include <set>

namespace orb {

// The indices 0..count-1 named by the text, ascending and without duplicates. A part without
// "-" is one number; a part with "-" is a range from its first to its second piece (later pieces
// ignored); text that is not a number reads as 0. Numbers outside 1..count, reversed ranges and
// empty parts add nothing. A range costs at most count steps whatever its bounds.
std::set<std::size_t> parseIndexList(const QString& text, std::size_t count);

}  // namespace orb
