#!/bin/sh
# `wait` ends with the exit status of the check it waited for, whatever it is: a pass, a failure
# (a clang parse or benchmark compile that fails must fail its test) and 77, which the clang
# check gives where clang is missing and its test takes as a skip.
# Usage: statuses.sh <background-check> <build folder>
for code in 0 3 77; do
  "$1" start "$2" "status$code" /bin/sh -c "echo the check ends with $code; exit $code" \
    > /dev/null || exit 1
  "$1" wait "$2" "status$code" 60 > /dev/null
  echo "check $code, wait $?"
done
