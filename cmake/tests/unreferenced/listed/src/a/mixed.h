#pragma once
// A header the table explains whole although the program uses one of its names: refused.
int mixedUsed();
int mixedSpare();
