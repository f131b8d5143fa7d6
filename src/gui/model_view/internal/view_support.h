#pragma once

// What the model view's sources share and nothing else may call.

#include <exception>

namespace orb::internal {

// "Error: " and the message on the error log: failures of pointer, wheel and key handling and of
// automatic reactions, which the view survives.
void printViewError(const std::exception& e);

}  // namespace orb::internal
