#pragma once
// Named only by fuzz harnesses (a fuzz program and its body in testing/), which are no product
// code: listed.
int fuzzedOnly();
