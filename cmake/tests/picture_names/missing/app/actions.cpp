// Ties action names to callbacks and icon names in a table, and picks one of two icons from a
// flag.
struct ActionRow {
    const char* name;
    std::function<void()> run;
    const char* icon;
};
const ActionRow kRows[] = {
    {"actionSave", {}, "save"},
    {"actionOptimize", {}, "optimize"},
};
struct Command {
    const char* icon = nullptr;
};
const Command kCommand{.icon = "update"};
QIcon connection(bool up) {
    return actions.icon(up ? "connected" : "save");
}
