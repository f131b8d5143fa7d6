#pragma once
// Named only by its test, and a step only it calls: both listed.
int lonelyFunction();
int lonelyStep();
