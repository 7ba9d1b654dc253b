"""The long run of the fault rows: many installations drawn from the rows, each checked
in full, and at the end what is left in any TEMP used, the prefix's own included."""
import os
import random
import time

from tests.harness.command import Fail
from tests.harness.wine import prefix_temp, work_folders
from tests.wine.fault_run import run_case


def soak(cfg, rows, count, seed):
    """count installations drawn from rows, each checked in full; at the end, what is left
    in any TEMP used, the prefix's own included."""
    if os.geteuid() != 0:
        rows = [c for c in rows if not c.root]
    rng = random.Random(seed)
    order = rows * (count // len(rows)) + rng.sample(rows, count % len(rows))
    rng.shuffle(order)
    prefix = prefix_temp(cfg)
    prefix_before = work_folders(prefix[1])
    tally, failures, left, leaving_runs = {}, [], 0, 0
    started = time.time()
    for i, case in enumerate(order, 1):
        try:
            ctx = run_case(cfg, case)
            problems = ctx.problems
            left += ctx.temp_left
            leaving_runs += ctx.temp_left > 0
        except Fail as e:
            problems = [str(e)]
        tally[case.name] = tally.get(case.name, 0) + 1
        for p in problems:
            failures.append("%d %s: %s" % (i, case.name, p))
            print("FAIL %d %s: %s" % (i, case.name, p), flush=True)
        if i % 20 == 0:
            print("%d installations, %d failed, %.0f s" % (i, len(failures), time.time() - started), flush=True)
    prefix_left = work_folders(prefix[1]) - prefix_before
    print("kinds: " + ", ".join("%s %d" % kv for kv in sorted(tally.items())))
    print("%d installations in %.0f s: %d failed checks; entries left in TEMP: %d (by %d runs); "
          "working folders left in the prefix's own TEMP: %d"
          % (count, time.time() - started, len(failures), left, leaving_runs, len(prefix_left)))
    return 1 if failures or left or prefix_left else 0
