/*
 * Declares settings as inline constants that tie a key to a value type.
 */
#pragma once

// "main/in_a_comment" is not a use.
#include "settings/setting.h"

namespace orb::setting {

inline constexpr IntSetting kCount{"main/count", 3};
inline constexpr Setting<double, SettingForm::Text> kScale = {"main/scale", 1.0};
// The %1 is a placeholder: main/ply/save_normals is one key of this pattern.
inline constexpr FlagSettingFamily kSaveNormals{"main/%1/save_normals"};
inline constexpr TextSetting kTemplate{R"(main/template)", "{filename}"};
inline constexpr FlagSetting kInner{"main/group/inner", false};

}  // namespace orb::setting
