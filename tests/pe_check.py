"""What the tests that read a DLL's PE tables share: pefile loaded (the test
skips with exit 77 where python3-pefile is missing), failures collected, one
report and the exit status at the end.

A test beside this file imports it after putting this folder on sys.path.
"""
import sys

try:
    import pefile
except ImportError:
    print("SKIP: python3-pefile is not installed")
    sys.exit(77)


def load(path):
    """The parsed image of the DLL at path, its directories read."""
    return pefile.PE(path, fast_load=False)


class Checks:
    def __init__(self):
        self.failures = []

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)

    def finish(self, success):
        """Prints every failure, or the success line; returns the exit status."""
        for message in self.failures:
            print("FAIL:", message)
        if not self.failures:
            print(success)
        return 1 if self.failures else 0
