# SPDX-License-Identifier: MIT
"""The Python tests' harness: a line per check, then 'N passed, N failed'."""

passed = 0
failed = 0


def check(ok, what, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print("ok    " + what)
    else:
        failed += 1
        print("FAIL  " + what + (": " + detail if detail else ""))
    return ok


def summary():
    """Prints the closing line and gives the exit status."""
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0
