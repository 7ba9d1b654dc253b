"""The command lines of the test tables: a scenario table under wine (--list prints the
row names, ctest registers one test a row; --config and --scenario run rows), and a
native case table (TOOL KEYDIR WORKDIR CASE)."""
import argparse
import shutil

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
    return 1 if run_rows(chosen, lambda case: run_case(cfg, case)) else 0


def run_rows(chosen, run_one):
    """Runs each row: run_one(case) gives its problems (a Fail is one). Prints them and a
    count; returns the number of rows that failed."""
    failed = 0
    for case in chosen:
        try:
            problems = run_one(case)
        except Fail as e:
            problems = [str(e)]
        for p in problems:
            print("FAIL %s: %s" % (case.name, p))
        failed += bool(problems)
    print("%d of %d scenarios passed" % (len(chosen) - failed, len(chosen)))
    return failed


SKIP = 77  # ctest's SKIP_RETURN_CODE of the tests that need tools not installed


def case_main(argv, description, cases, setup, needs=(), missing=lambda: []):
    """argv is [TOOL, KEYDIR, WORKDIR, CASE]: cases[CASE](setup(TOOL, KEYDIR, WORKDIR)),
    which raises Fail. Skipped (77) when a program of `needs` or one `missing()` names is
    not installed. Returns the exit status."""
    if len(argv) != 4 or argv[3] not in cases:
        print(description)
        return 2
    tool, keys, work, case = argv
    absent = missing() + [t for t in needs if shutil.which(t) is None]
    if absent:
        print("SKIP: not installed: %s (scripts/setup.sh installs them)" % ", ".join(absent))
        return SKIP
    try:
        cases[case](setup(tool, keys, work))
    except Fail as e:
        print("FAIL %s: %s" % (case, e))
        return 1
    print("%s: passed" % case)
    return 0
