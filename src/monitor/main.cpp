// The monitor program: a control client of the network processing server that lists and steers
// its batches and nodes.

#include "monitor/main_window.h"

int main(int argc, char** argv) {
    return orb::runMonitor(argc, argv);
}
