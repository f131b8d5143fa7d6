// Holds one integer setting constant with internal linkage, private to its source.
constexpr IntSetting kProbe{"main/probe", 0};
