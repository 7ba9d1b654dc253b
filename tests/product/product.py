"""Installed-product coordination under wine, one scenario per row.

Each row seeds registry values under HKLM in the suite's wine prefix, lays out product
folders holding a stand-in "Setup\\tarvix.dll" whose behaviour the row chooses, and
checks what the library was handed (wide or narrow path), what changed and which message
boxes appeared. Consultation rows call the consultation directly through consult_driver;
run rows build an installer with sfxtool around the stand-in main program and run the
whole program, so they show the edition test, the hand-over, the refusal's exit code and
the "/inet" rule as a user meets them. The registry values are removed after every row.

    python3 -m tests.product.product --list
    python3 -m tests.product.product --config product_config.json --scenario NAME
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import time

from tests.harness.command import Fail
from tests.harness.config import Config
from tests.harness.installer import sfxtool
from tests.harness.installer_run import run_in_user_temp
from tests.harness.wine import WORK_PREFIX, parse_lines, run_captured, winpath

KEY4 = r"HKLM\Software\Dorum Software\Velmo\4.0"
KEY_CURRENT = r"HKLM\Software\VELMO Software\Velmo"
KEY5 = r"HKLM\Software\Dorum Software\Velmo\5.0"
SEEDED_ROOTS = [r"HKLM\Software\Dorum Software", r"HKLM\Software\VELMO Software"]
PRODUCT_UPDATING = 0x2000000A
UPDATE_MESSAGE = ("Setup cannot be started at this time.\nvelmo is currently updating.\n"
                  "Please wait until it finishes and run setup again.")
COMMAND_LINE = '/lang:en "/srcpath" "Z:\\some where"'


class Row:
    """registry: {key: {value: data}}, data may name a product folder as {A}, or as {A~rooted}
    (its path without the drive letter).
    folders: {letter: (library variant or None, mode)}; the variant "tarvix_with_dependency"
    comes with the library it imports beside it, "tarvix_missing_dependency" without it, and
    "dependency_only" is that library alone in the folder itself (for "P", the current folder).
    call: (folder letter, "wide"|"narrow") the library must receive, or None.
    outcome: "unchanged", "handover" or "refused".
    loads: the folder whose library must be loaded and freed again (default: call's).
    dependency: the folder whose library's own dependency must be loaded, if any."""

    def __init__(self, name, registry, folders, call, outcome, silent=False, loads=None, dependency=None):
        self.name, self.registry, self.folders = name, registry, folders
        self.call, self.outcome, self.silent = call, outcome, silent
        self.loads = loads or (call[0] if call else None)
        self.dependency = dependency


ACCEPTING_A = {"A": ("tarvix", "accept")}
ROWS = [
    Row("version4_upper_case_code_narrow_path",
        {KEY4: {"Product": "VE_PRO", "ProgramFolder": "{A}"}}, ACCEPTING_A, ("A", "narrow"), "handover"),
    Row("version4_net_code_folder_from_version4_value",
        {KEY4: {"Product": "ve_net", "Velmo4ProgramFolder": "{A}"}}, ACCEPTING_A, ("A", "narrow"), "handover"),
    Row("version4_key_other_code_falls_to_key2_kto_wide_path",
        {KEY4: {"Product": "kto", "ProgramFolder": "{B}"},
         KEY_CURRENT: {"Product": "kto", "ProgramFolder": "{A}"}},
        {"A": ("tarvix", "accept"), "B": ("tarvix", "accept")}, ("A", "wide"), "handover"),
    Row("key3_only_rmn",
        {KEY5: {"Product": "rmn", "ProgramFolder": "{A}"}}, ACCEPTING_A, ("A", "wide"), "handover"),
    Row("key2_opened_so_key3_not_tried",
        {KEY_CURRENT: {"Product": "xyz", "ProgramFolder": "{B}"},
         KEY5: {"Product": "rmn", "ProgramFolder": "{A}"}},
        {"A": ("tarvix", "accept"), "B": ("tarvix", "accept")}, None, "unchanged"),
    Row("no_key", {}, ACCEPTING_A, None, "unchanged"),
    Row("version4_code_not_accepted_from_key2",
        {KEY_CURRENT: {"Product": "ve_pro", "ProgramFolder": "{A}"}}, ACCEPTING_A, None, "unchanged"),
    Row("unknown_product_code",
        {KEY5: {"Product": "abc", "ProgramFolder": "{A}"}}, ACCEPTING_A, None, "unchanged"),
    Row("no_folder_value",
        {KEY_CURRENT: {"Product": "kto"}}, ACCEPTING_A, None, "unchanged"),
    # An empty folder value would leave a relative library path, found along the search
    # path: a library planted in the current folder must not be loaded.
    Row("empty_folder_value_loads_nothing",
        {KEY_CURRENT: {"Product": "kto", "ProgramFolder": ""}}, {"P": ("tarvix", "accept")}, None, "unchanged"),
    # A folder value that is empty or not a full path counts as missing, so the next one is
    # read; a relative one would otherwise be looked for from the current folder.
    Row("empty_folder_value_falls_to_version4_value",
        {KEY_CURRENT: {"Product": "kto", "ProgramFolder": "", "Velmo4ProgramFolder": "{A}"}},
        {"A": ("tarvix", "accept"), "P": ("tarvix", "accept")}, ("A", "wide"), "handover"),
    Row("relative_folder_value_falls_to_version4_value",
        {KEY5: {"Product": "rmn", "ProgramFolder": "Setup\\..", "Velmo4ProgramFolder": "{A}"}},
        {"A": ("tarvix", "accept"), "P": ("tarvix", "accept")}, ("A", "wide"), "handover"),
    Row("relative_folder_value_loads_nothing",
        {KEY_CURRENT: {"Product": "kto", "ProgramFolder": "."}}, {"P": ("tarvix", "accept")}, None, "unchanged"),
    Row("drive_relative_folder_value_loads_nothing",
        {KEY_CURRENT: {"Product": "kto", "ProgramFolder": "Z:."}}, {"P": ("tarvix", "accept")}, None, "unchanged"),
    Row("rooted_folder_value_loads_nothing",
        {KEY_CURRENT: {"Product": "kto", "ProgramFolder": "{P~rooted}"}}, {"P": ("tarvix", "accept")}, None,
        "unchanged"),
    Row("version4_relative_folder_values_load_nothing",
        {KEY4: {"Product": "ve_pro", "ProgramFolder": ".", "Velmo4ProgramFolder": ""}}, {"P": ("tarvix", "accept")},
        None, "unchanged"),
    # The product's library finds the library it imports beside it, and only there.
    Row("library_dependency_found_beside_it",
        {KEY_CURRENT: {"Product": "kto", "ProgramFolder": "{A}"}}, {"A": ("tarvix_with_dependency", "accept")},
        ("A", "wide"), "handover", dependency="A"),
    Row("library_dependency_not_taken_from_current_folder",
        {KEY_CURRENT: {"Product": "kto", "ProgramFolder": "{A}"}},
        {"A": ("tarvix_missing_dependency", "accept"), "P": ("dependency_only", "accept")}, None, "unchanged"),
    Row("current_product_folder_from_version4_value",
        {KEY_CURRENT: {"Product": "KTO", "Velmo4ProgramFolder": "{A}"}}, ACCEPTING_A, ("A", "wide"), "handover"),
    Row("library_missing",
        {KEY_CURRENT: {"Product": "kto", "ProgramFolder": "{A}"}}, {"A": (None, "accept")}, None, "unchanged"),
    Row("export_missing",
        {KEY_CURRENT: {"Product": "kto", "ProgramFolder": "{A}"}},
        {"A": ("tarvix_no_copy_sfx", "accept")}, None, "unchanged", loads="A"),
    Row("library_declines",
        {KEY_CURRENT: {"Product": "rmn", "ProgramFolder": "{A}"}}, {"A": ("tarvix", "decline")},
        ("A", "wide"), "unchanged"),
    Row("refusal_shows_update_message",
        {KEY_CURRENT: {"Product": "kto", "ProgramFolder": "{A}"}}, {"A": ("tarvix", "refuse")},
        ("A", "wide"), "refused"),
    Row("refusal_silent_shows_nothing",
        {KEY_CURRENT: {"Product": "kto", "ProgramFolder": "{A}"}}, {"A": ("tarvix", "refuse")},
        ("A", "wide"), "refused", silent=True),
    Row("refusal_whatever_the_result",
        {KEY4: {"Product": "ve_srv", "ProgramFolder": "{A}"}}, {"A": ("tarvix", "refuse-fail")},
        ("A", "narrow"), "refused", silent=True),
]


CURRENT_ACCEPTING = {KEY_CURRENT: {"Product": "kto", "ProgramFolder": "{A}"}}
CURRENT_RMN_ACCEPTING = {KEY5: {"Product": "rmn", "ProgramFolder": "{A}"}}
CURRENT_REFUSING = {KEY_CURRENT: {"Product": "kto", "ProgramFolder": "{A}"}}
KTO_EDITION = ["part-prg1.qjz", "prod-kto.qjz"]


class RunRow:
    """A whole run of an installer carrying the package files `packages`.
    stub: "stub" (built today) or "stub_outdated" (built 28 November 2011).
    consults: whether the library in folder A is called (always wide here).
    outcome: "handover", "working_folder" (the program in the working folder ran) or
    "refused". tail: the command line the main program must end with. exit_code and
    boxes: the run's exit code and the message box texts expected. library: the stand-in
    variant in folder A (see Row). setup_exit: the code the main program exits with."""

    # The fixed end of every command line the launcher builds, before what it adds.
    BUILT_TAIL = ' /sfxname "setup.exe"'

    def __init__(self, name, packages, registry, mode, args, consults, outcome, exit_code,
                 tail="", boxes=(), stub="stub", library="tarvix", setup_exit=0):
        self.name, self.packages, self.registry, self.mode = name, packages, registry, mode
        self.library = library
        self.args, self.consults, self.outcome, self.exit_code = args, consults, outcome, exit_code
        self.tail, self.boxes, self.stub, self.setup_exit = tail, list(boxes), stub, setup_exit


RUN_ROWS = [
    RunRow("run_handover_starts_product_copy", KTO_EDITION, CURRENT_ACCEPTING, "accept",
           "/silent", True, "handover", 0, tail=" /spawnfordeleter"),
    RunRow("run_handover_library_with_dependency", KTO_EDITION, CURRENT_ACCEPTING, "accept",
           "/silent", True, "handover", 0, tail=" /spawnfordeleter", library="tarvix_with_dependency"),
    RunRow("run_kto_without_program_part_not_consulted", ["prod-kto.qjz", "part-abc.qjz"],
           CURRENT_ACCEPTING, "accept", "/silent", False, "working_folder", 0),
    RunRow("run_upper_case_rmn_package_consults", ["part-prg7.qjz", "PROD-RMN.QJZ"],
           CURRENT_RMN_ACCEPTING, "accept", "/silent", True, "handover", 0, tail=" /spawnfordeleter"),
    RunRow("run_other_edition_not_consulted", ["part-prg1.qjz", "prod-abc.qjz"],
           CURRENT_ACCEPTING, "accept", "/silent", False, "working_folder", 0),
    RunRow("run_refusal_one_box_no_report", KTO_EDITION, CURRENT_REFUSING, "refuse",
           "", True, "refused", PRODUCT_UPDATING, boxes=[UPDATE_MESSAGE]),
    RunRow("run_refusal_silent_no_box", KTO_EDITION, CURRENT_REFUSING, "refuse",
           "/silent", True, "refused", PRODUCT_UPDATING),
    RunRow("run_refusal_msi_1603", KTO_EDITION, CURRENT_REFUSING, "refuse",
           "/msi", True, "refused", 1603, boxes=[UPDATE_MESSAGE]),
    RunRow("run_outdated_inet_after_spawnfordeleter", KTO_EDITION, CURRENT_ACCEPTING, "accept",
           "/silent /GetEdition:pro", True, "handover", 0, tail=" /spawnfordeleter /inet",
           stub="stub_outdated"),
    RunRow("run_outdated_inet_without_consultation", ["prod-kto.qjz"], CURRENT_ACCEPTING, "accept",
           "/silent /GetEdition:pro", False, "working_folder", 0, tail=" /inet", stub="stub_outdated"),
    RunRow("run_outdated_without_getedition_no_inet", KTO_EDITION, CURRENT_ACCEPTING, "accept",
           "/silent", True, "handover", 0, tail=" /spawnfordeleter", stub="stub_outdated"),
    RunRow("run_handover_program_exit_code_comes_through", KTO_EDITION, CURRENT_ACCEPTING, "accept",
           "/silent", True, "handover", 7, tail=" /spawnfordeleter", setup_exit=7),
]


def check(condition, what):
    if not condition:
        raise Fail(what)


def wine(config, *args, check_rc=True, env=None, cwd=None):
    rc, stdout, stderr = run_captured([config.wine_run, *args], env=env, cwd=cwd)
    if check_rc and rc != 0:
        raise Fail(f"{' '.join(args)} failed ({rc}): {stderr.strip()}")
    return stdout


def clear_registry(config):
    for root in SEEDED_ROOTS:
        wine(config, "reg", "delete", root, "/f", check_rc=False)


def seed_registry(config, registry, folders):
    for key, values in registry.items():
        for name, data in values.items():
            for letter, folder in folders.items():
                data = data.replace("{" + letter + "~rooted}", winpath(folder)[2:])
                data = data.replace("{" + letter + "}", winpath(folder))
            wine(config, "reg", "add", key, "/v", name, "/d", data, "/f")


def lay_out_products(config, work, row):
    folders = {}
    for letter, (library, mode) in row.folders.items():
        # "P" is the folder the program runs in, where a planted library would sit.
        folder = work if letter == "P" else work / f"product{letter}"
        (folder / "Setup").mkdir(parents=True)
        if library == "dependency_only":
            shutil.copyfile(config.tarvix_dependency, folder / "tarvixdep.dll")
        elif library:
            stand_in = "tarvix_with_dependency" if library == "tarvix_missing_dependency" else library
            shutil.copyfile(getattr(config, stand_in), folder / "Setup" / "tarvix.dll")
            if library == "tarvix_with_dependency":
                shutil.copyfile(config.tarvix_dependency, folder / "Setup" / "tarvixdep.dll")
        (folder / "Setup" / "tarvix.mode").write_text(mode + "\n")
        folders[letter] = folder
    return folders


def run_with_box_reader(config, work, program, env=None):
    """Runs program while box_reader watches for message boxes; returns both outputs."""
    check(os.environ.get("DISPLAY"), "DISPLAY must name an X server (message boxes are observed)")
    stop = work / "stop"
    # The reader writes to a file: wine's helper processes may inherit a pipe and hold it.
    reader_log = work / "boxes.txt"
    with open(reader_log, "w") as sink:
        reader = subprocess.Popen([config.wine_run, config.box_reader, winpath(stop), "60000"],
                                  stdout=sink, stderr=subprocess.STDOUT)
    time.sleep(0.5)
    try:
        program_out = wine(config, *program, env=env, cwd=work)
    finally:
        stop.write_text("stop")
        reader.wait(timeout=120)
    return parse_lines(program_out), parse_lines(reader_log.read_text(encoding="utf-8"))


def library_calls(folder):
    log = folder / "Setup" / "tarvix.log"
    if not log.exists():
        return [], ""
    text = log.read_text(encoding="utf-8")
    return [line.split(" ", 2)[1:] for line in text.splitlines() if line.startswith("call ")], text


def run_row(config, row):
    work = pathlib.Path(config.work) / row.name
    shutil.rmtree(work, ignore_errors=True)
    (work / "wf").mkdir(parents=True)
    launch = work / "wf" / "velmo.setup"
    launch.write_bytes(b"launch file of " + row.name.encode())
    folders = lay_out_products(config, work, row)

    clear_registry(config)
    try:
        seed_registry(config, row.registry, folders)
        args = [winpath(launch), COMMAND_LINE] + (["silent"] if row.silent else [])
        out, boxes = run_with_box_reader(config, work, [config.consult_driver, *args])
    finally:
        clear_registry(config)

    # What the library was handed, folder by folder.
    for letter, folder in folders.items():
        calls, log = library_calls(folder)
        check("tarvixIsSetupRunning" not in log, f"product {letter}: tarvixIsSetupRunning was called")
        lines = log.splitlines()
        if row.loads == letter:
            check("loaded" in lines and "freed" in lines and lines.index("freed") > lines.index("loaded"),
                  f"product {letter}: library not loaded and freed again: {lines}")
        else:
            check("loaded" not in lines, f"product {letter}: library loaded unexpectedly")
        dependency_logs = [folder / "Setup" / "tarvix.log", folder / "tarvix.log"]
        dependency_loaded = any(p.exists() and "dependency-loaded" in p.read_text(encoding="utf-8").splitlines()
                                for p in dependency_logs)
        check(dependency_loaded == (row.dependency == letter),
              f"product {letter}: the library's dependency was {'' if dependency_loaded else 'not '}loaded")
        if row.dependency == letter:
            check("dependency 42" in lines, f"product {letter}: the library did not reach its dependency: {lines}")
        if row.call and row.call[0] == letter:
            check(calls == [[row.call[1], winpath(launch)]],
                  f"product {letter}: expected one {row.call[1]} call with the launch file, saw {calls}")
            check("status-in 0x00000000" in log, f"product {letter}: status word not 0 before the call")
        else:
            check(calls == [], f"product {letter}: library called unexpectedly: {calls}")

    status = int(out["status"][0], 16)
    launch_out, command_out = out["launch"][0], out["command"][0]
    result, stop, silent = int(out["result"][0]), out["stop"][0] == "1", out["silent"][0] == "1"
    box_texts = boxes.get("box", [])
    check(boxes.get("boxes") is not None, f"box reader gave no count: {boxes}")

    if row.outcome == "handover":
        folder = folders[row.call[0]]
        copy = folder / "Setup" / "Sfx" / "velmo.setup"
        check(launch_out == winpath(copy), f"launch file {launch_out!r}, expected the product's copy")
        check(command_out == COMMAND_LINE + " /spawnfordeleter", f"command line {command_out!r}")
        check(copy.read_bytes() == launch.read_bytes(), "the product's copy is not the launch file")
        check((status, result, stop, silent) == (0, 0, False, row.silent),
              f"status/result/stop/silent changed: {out}")
    elif row.outcome == "refused":
        check(launch_out == winpath(launch) and command_out == COMMAND_LINE,
              f"a refusal changed the launch file or command line: {out}")
        check((status, result, stop, silent) == (PRODUCT_UPDATING, 5, True, True),
              f"refusal: status 0x{status:08X}, result {result}, stop {stop}, silent {silent}")
    else:
        check(launch_out == winpath(launch) and command_out == COMMAND_LINE,
              f"launch file or command line changed: {out}")
        check((status, result, stop, silent) == (0, 0, False, row.silent),
              f"status/result/stop/silent changed: {out}")

    expected_boxes = [UPDATE_MESSAGE] if row.outcome == "refused" and not row.silent else []
    check(box_texts == expected_boxes, f"message boxes {box_texts}, expected {expected_boxes}")


def build_installer(config, work, row):
    inputs = work / "in"
    inputs.mkdir()
    packages = []
    for name in row.packages:
        (inputs / name).write_bytes(b"package file " + name.encode())
        packages += ["--package", str(inputs / name)]
    installer = work / "setup.exe"
    check(getattr(config, row.stub), f"no {row.stub} in this build")
    sfxtool(config, "build", "-q", "--stub", getattr(config, row.stub), "--main", config.demo_setup, *packages,
            "--cmdline", "%CMDLINE%", "--keys", config.keys, "-o", str(installer))
    return installer


def run_run_row(config, row):
    work = pathlib.Path(config.work) / row.name
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    installer = build_installer(config, work, row)
    folders = lay_out_products(config, work, Row(row.name, {}, {"A": (row.library, row.mode)}, None, ""))
    product_copy = folders["A"] / "Setup" / "Sfx" / "velmo.setup"

    clear_registry(config)
    try:
        seed_registry(config, row.registry, folders)
        # With the user's own token (wine starts programs elevated): the run works in TEMP.
        out = run_in_user_temp(config, work, installer, row.args, {"SFX_SETUP_EXIT": str(row.setup_exit)})
    finally:
        clear_registry(config)

    # Whatever the outcome, the run's working folder is gone once the installer has ended.
    left = sorted(out.leftover)
    check(not left, f"working folder(s) left behind in {out.unix_temp}: {left}")
    check(out.exit_code == row.exit_code, f"exit code 0x{out.exit_code:08X}, expected 0x{row.exit_code:08X}")
    check(out.boxes == row.boxes, f"message boxes {out.boxes}, expected {row.boxes}")

    calls, log = library_calls(folders["A"])
    if row.library == "tarvix_with_dependency":
        check("dependency-loaded" in log.splitlines() and "dependency 42" in log.splitlines(),
              f"the library did not load and reach its dependency: {log}")
    if row.consults:
        check(len(calls) == 1 and calls[0][0] == "wide", f"expected one wide call, saw {calls}")
        check("\\" + WORK_PREFIX in calls[0][1] and calls[0][1].endswith("\\velmo.setup"),
              f"the library was not handed the working folder's launch file: {calls[0][1]}")
    else:
        check("loaded" not in log.splitlines(), f"the installed product was consulted: {log}")

    starts = out.setup_runs
    if row.outcome == "refused":
        check(starts == [], f"the main program was started after a refusal: {starts}")
        return
    check(len(starts) == 1, f"expected one start of the main program, saw {len(starts)}")
    module, command = starts[0].module, starts[0].cmdline
    if row.outcome == "handover":
        check(module == winpath(product_copy), f"started {module}, not the product's copy")
        check(not product_copy.exists(), "the product's copy was not deleted after the run")
    else:
        check("\\_ve_sfx.tm~" in module and module.endswith("\\velmo.setup"),
              f"started {module}, not the working folder's launch file")
        check("/spawnfordeleter" not in command, f"/spawnfordeleter without a hand-over: {command}")
    check(command.endswith(RunRow.BUILT_TAIL + row.tail),
          f"command line {command!r} does not end with {RunRow.BUILT_TAIL + row.tail!r}")
    check(row.args.split()[-1] in command, f"the user's options are missing: {command}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--config")
    parser.add_argument("--scenario")
    args = parser.parse_args()
    if args.list:
        print("\n".join(row.name for row in ROWS + RUN_ROWS))
        return 0
    config = Config(args.config)
    rows = [row for row in ROWS + RUN_ROWS if row.name == args.scenario]
    if not rows:
        print(f"no scenario named {args.scenario}", file=sys.stderr)
        return 2
    try:
        (run_run_row if isinstance(rows[0], RunRow) else run_row)(config, rows[0])
    except Fail as failure:
        print(f"FAIL {args.scenario}: {failure}")
        return 1
    print(f"ok {args.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
