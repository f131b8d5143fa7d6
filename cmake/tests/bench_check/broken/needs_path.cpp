// A benchmark that takes a definition only the tests' build gives.
const char* const kMonitor = ORB_MONITOR_PATH;
