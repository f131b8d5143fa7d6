// modelIcon("save.png") in a comment names nothing.
const char* kTitle = "Save Log";
