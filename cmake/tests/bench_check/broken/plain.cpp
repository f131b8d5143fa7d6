// A benchmark that needs nothing from the build.
const char* const kName = "plain";
