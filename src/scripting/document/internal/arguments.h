#pragma once

// The module's argument parsing (scripting/module/arguments.h) under the names this library's
// method files use.

#include "scripting/module/arguments.h"

namespace orb::internal {

using orb::pyCheckEnumArguments;
using orb::PyEnumArgument;
using orb::pyParseArguments;
using orb::pyRefuseText;

}  // namespace orb::internal
