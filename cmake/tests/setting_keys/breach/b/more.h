/*
 * Declares one integer setting as an inline constant holding the value 2.
 */
#pragma once

inline constexpr IntSetting kSharedAgain{"main/shared", 2};
