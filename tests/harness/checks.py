"""A list of named checks: each is printed as it is made, the failed ones are kept, and
the exit status says whether any failed."""


class Checks:
    def __init__(self, ok_word="ok   ", fail_word="FAIL "):
        self.ok_word, self.fail_word = ok_word, fail_word
        self.failures = []

    def __call__(self, ok, what):
        print((self.ok_word if ok else self.fail_word) + what)
        if not ok:
            self.failures.append(what)
        return ok

    def status(self):
        """0 when every check passed, else 1 (after a line that counts the failures)."""
        if self.failures:
            print("%d check(s) failed" % len(self.failures))
            return 1
        return 0
