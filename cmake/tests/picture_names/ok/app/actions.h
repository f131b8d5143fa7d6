// A table whose rows name their icons.
struct ActionRow {
    const char* name;
    int flags = 0;
    const char* icon;  // ":/icons/<icon>.svg"
    const char* label() const;
};
