#pragma once
// Test support is no hook's home.
void installFakes();
