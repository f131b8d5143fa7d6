/*
 * Declares two settings as inline constants, so the sources including them share one definition.
 */
#pragma once

namespace orb::setting {

inline constexpr IntSetting kShared{"main/shared", 1};
inline constexpr FlagSetting kOn{"main/on", true};

}  // namespace orb::setting
