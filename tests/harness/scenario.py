"""The command line of a scenario table under wine: --list prints the row names (ctest
registers one test a row), --config and --scenario run rows."""
import argparse

from tests.harness.command import Fail
from tests.harness.config import Config


def scenario_main(description, table, run_case):
    """--list, or --config and one or more --scenario names ('all'). run_case(cfg, case)
    returns the row's problems. Returns the exit status: 0 when every chosen row passed."""
    ap = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--list", action="store_true", help="print the scenario names")
    ap.add_argument("--config", help="e2e_config.json of the Windows build")
    ap.add_argument("--scenario", action="append", default=[], help="scenario to run (repeatable; 'all')")
    a = ap.parse_args()
    if a.list:
        print("\n".join(c.name for c in table))
        return 0
    if not a.config or not a.scenario:
        ap.error("--config and --scenario are needed")
    cfg = Config(a.config)
    chosen = table if a.scenario == ["all"] else [c for c in table if c.name in a.scenario]
    if not chosen or len(chosen) != (len(table) if a.scenario == ["all"] else len(set(a.scenario))):
        ap.error("unknown scenario among %s" % a.scenario)
    failed = 0
    for case in chosen:
        try:
            problems = run_case(cfg, case)
        except Fail as e:
            problems = [str(e)]
        for p in problems:
            print("FAIL %s: %s" % (case.name, p))
        failed += bool(problems)
    print("%d of %d scenarios passed" % (len(chosen) - failed, len(chosen)))
    return 1 if failed else 0
