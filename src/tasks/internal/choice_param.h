#pragma once

// A task's choice among the enumerators of an enum numbered from 0, as its parameter maps carry
// it: the enumerator's value under `key`, 0 to the last enumerator's, and the enum in the task.

#include <cstdint>

#include "tasks/task_params.h"

namespace orb::internal {

// Visits `choice` under `key` as its code, 0 to `last`'s. A choice outside the range (a cast of
// another number) goes out as its number, which the checks refuse.
template <class E>
void visitChoice(ParamVisitor& v, const char* key, E& choice, E last) {
    auto code = static_cast<std::int32_t>(choice);
    v.integer(key, code, 0, static_cast<std::int32_t>(last));
    (void)choiceFromCode(code, last, choice);  // a code naming none: the checks refuse it
}

}  // namespace orb::internal
