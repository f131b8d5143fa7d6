#pragma once
// A function another library calls after a raw string that holds "//" and "/*".
int laterUsed();
