#pragma once
// A window the program uses, its box seam explained by name, and a function added beside them
// later that nothing calls and no entry explains: listed.
class Window {};
void installBoxes();
int addedLater();
