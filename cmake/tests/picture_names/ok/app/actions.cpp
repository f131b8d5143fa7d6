// The rows: "gone" and "gone.png" in comments are not names.
#include "app/actions.h"

const ActionRow kRows[] = {
    {"actionOpen", 0, "open"},
    {"actionSave", 1, "save"},
    {"actionNone", 0, nullptr},
};

struct Command {
    const char* icon = nullptr;
};
const Command kCommand{.icon = "tick"};

QIcon shown(bool saved) {
    QDir folder(":/icons");              // a folder of the resources
    QString pattern = ":/icons/%1.svg";  // a pattern: its names are checked where they are named
    QString title = "open";              // a bare word outside an icon field is no name
    return actions.icon(saved ? "save" : "open");
}
