"""The entries of a build folder as CTest lists them, for the checks of the suite's entries
(scripts/serial-entries, scripts/entry-limits)."""

import json
import os
import subprocess
import tempfile


def listing(where):
    """`ctest --show-only=json-v1` of the build folder `where`, or the listing in the file `where`
    (as the checks' own tests give it)."""
    if os.path.isfile(where):
        with open(where, encoding="utf-8") as f:
            return json.load(f)
    # CTest run in the build folder would begin its Testing/Temporary/LastTest.log anew, the log
    # of the run a check is part of or follows (scripts/gtest-totals reads it): so it runs in a
    # folder of its own whose test file includes the build folder's.
    with tempfile.TemporaryDirectory(prefix="orb-ctest-listing-") as folder:
        with open(os.path.join(folder, "CTestTestfile.cmake"), "w", encoding="utf-8") as f:
            f.write('subdirs("%s")\n' % os.path.abspath(where).replace("\\", "/"))
        out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=folder, capture_output=True,
                             text=True, check=True).stdout
    return json.loads(out)
