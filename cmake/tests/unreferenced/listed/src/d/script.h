#pragma once
// A function another library names only inside raw strings.
int scriptedOnly();
