# SPDX-License-Identifier: MIT
"""The Python tests' harness: a line per check, then 'N passed, N failed'.
A test that skipped a case exits 77, which ctest shows as skipped
(SKIP_RETURN_CODE), unless a check failed."""

SKIPPED = 77
passed = 0
failed = 0
skipped = 0


def check(ok, what, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print("ok    " + what)
    else:
        failed += 1
        print("FAIL  " + what + (": " + detail if detail else ""))
    return ok


def skip(what, why):
    """A case that cannot run here: named, with the reason, on screen."""
    global skipped
    skipped += 1
    print(f"skip  {what} ({why})")


def summary():
    """Prints the closing line and gives the exit status."""
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    return 1 if failed else SKIPPED if skipped else 0
