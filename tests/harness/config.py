"""The configuration the Windows build writes for the runs under wine (e2e_config.json,
product_config.json): the programs under test, the helpers, the test keys, the work
folder."""
import json
import os

from tests.harness.command import Fail


class Config:
    def __init__(self, path):
        with open(path) as f:
            self.__dict__.update(json.load(f))
        os.makedirs(self.work, exist_ok=True)

    def wine(self, *args):
        """The command that starts a Windows program under the suite's wine prefix."""
        return [self.wine_run, *args]

    def require(self):
        if not os.environ.get("DISPLAY"):
            raise Fail("DISPLAY is not set: start Xvfb (scripts/xvfb.sh) and restart the wine server; "
                       "without a display message boxes return at once and prove nothing")
        missing = [k for k in ("sfxtool", "stub") if not getattr(self, k) or not os.path.exists(getattr(self, k))]
        if missing:
            raise Fail("not built yet: " + ", ".join("%s (%r)" % (k, getattr(self, k)) for k in missing))
