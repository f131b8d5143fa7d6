#!/bin/sh
# A test program's listing as GoogleTest prints it (--gtest_list_tests): plain, value- and
# type-parameterised suites, a disabled test, and the line gtest_main prints first.
echo "Running main() from ./googletest/src/gtest_main.cc"
cat <<'LISTING'
Quick.
  One
  Two
Long.
  Whole
  Short
  DISABLED_Helper
  AlsoLong
Every/Param.
  Case/0  # GetParam() = 1
  Case/1  # GetParam() = (2; 3)
Typed/0.  # TypeParam = int
  Works
Gone.
  Slow
LISTING
