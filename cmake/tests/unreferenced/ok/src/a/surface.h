#pragma once
// A library's surface that nothing calls, explained in the table by its header.
int surfaceOne();
int surfaceTwo();
