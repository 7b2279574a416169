#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2021-2026 libAccounting developers
# SPDX-License-Identifier: MIT
"""accounting verify against an audit written from the docs alone.

Generates ledger directories in this process (ledgerstates.py), damaged in
every way a copy, a power cut or a forger can, audits each with the
independent audit (ledgeraudit.py) and with `accounting verify --json`, many
directories per run of the tool, and fails on any disagreement of verdict
(exit code), or of the kind, severity, file or line of any finding.

    differential.py --tool PATH --salt FILL O1 O2 O3 O4 [--emulator CMD...]
                    [--minimum-states N] [--jobs N] [--seed N] [--keep DIR]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ledgeraudit  # noqa: E402
import ledgerstates  # noqa: E402

STATES_PER_RUN = 400
SHOWN = 12


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--salt", nargs=5, required=True, metavar="BYTE",
                        help="ACCOUNTING_SALT_FILL and ACCOUNTING_SALT_OFFSET1 to 4, as CMake has them (0x5a)")
    parser.add_argument("--emulator", default="", help="the cross build's emulator, its words separated by '|'")
    parser.add_argument("--minimum-states", type=int, default=20000)
    parser.add_argument("--jobs", type=int, default=2, help="tool runs at the same time")
    parser.add_argument("--seed", type=int, default=29)
    parser.add_argument("--keep", help="write each state that disagrees into this directory")
    return parser.parse_args()


def write_state(root, index, files, backup):
    ledger = os.path.join(root, str(index), "ledger")
    backup_dir = os.path.join(root, str(index), "backup")
    os.makedirs(ledger)
    os.makedirs(backup_dir)
    for name, content in files.items():
        with open(os.path.join(os.fsencode(ledger), os.fsencode(name)), "wb") as f:
            f.write(content)
    if backup is not None:
        with open(os.path.join(backup_dir, "secureBackup.bin"), "wb") as f:
            f.write(backup)
    return ledger, backup_dir


def tool_findings(report):
    if "error" in report:
        return [], report.get("exitCode", 2)
    keys = [(f["kind"], f["severity"], f["file"], f["line"]) for f in report["findings"]]
    return keys, report["exitCode"]


def run_tool(command, batch):
    """One run of verify over a batch of states with the same options."""
    with_backup = "--no-backup-dir" not in batch[0]["options"]
    arguments = list(command) + ["verify", "--json", "--max-findings", "0"]
    options = [o for o in batch[0]["options"] if o != "--no-backup-dir"]
    arguments += options
    if with_backup:
        for state in batch:
            arguments += ["--backup-dir", state["backup_dir"]]
    arguments += [state["ledger"] for state in batch]
    run = subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    output = run.stdout.decode("utf-8", "surrogateescape")
    # One directory gives one indented document, several one per line.
    lines = [output] if len(batch) == 1 else output.splitlines()
    if len(lines) != len(batch):
        raise RuntimeError("verify printed %d documents for %d directories (exit %d): %s"
                           % (len(lines), len(batch), run.returncode, run.stderr.decode(errors="replace")[:2000]))
    return [tool_findings(json.loads(line)) for line in lines]


def main():
    arguments = parse_arguments()
    started = time.monotonic()
    salt = ledgeraudit.derive_salt(*(int(value, 0) for value in arguments.salt))
    signer = ledgeraudit.Signer(salt)
    command = [word for word in arguments.emulator.split("|") if word] + [arguments.tool]

    # The fingerprint, as the docs compute it, is the one the tool shows.
    version = subprocess.run(command + ["--version"], stdout=subprocess.PIPE, check=True).stdout.decode()
    if "salt settings fingerprint: %s\n" % ledgeraudit.fingerprint(salt) not in version:
        print("differential: the salt's fingerprint is %s, accounting --version shows:\n%s"
              % (ledgeraudit.fingerprint(salt), version))
        return 1

    root = tempfile.mkdtemp(prefix="differential-")
    groups = {}
    count = 0
    try:
        for name, files, backup, options in ledgerstates.all_states(signer, arguments.seed):
            ledger, backup_dir = write_state(root, count, files, backup)
            groups.setdefault(tuple(options), []).append(
                {"name": name, "files": files, "backup": backup, "options": options, "ledger": ledger,
                 "backup_dir": backup_dir})
            count += 1
        batches = [group[i:i + STATES_PER_RUN] for group in groups.values()
                   for i in range(0, len(group), STATES_PER_RUN)]
        generated = time.monotonic()

        disagreements = []
        with ThreadPoolExecutor(max_workers=max(1, arguments.jobs)) as pool:
            runs = [pool.submit(run_tool, command, batch) for batch in batches]
            for batch, run in zip(batches, runs):
                # The independent audit runs here while the tool's runs go on.
                expected = []
                for state in batch:
                    options = state["options"]
                    serial = options[options.index("--serial") + 1] if "--serial" in options else None
                    findings, code = ledgeraudit.audit_directory(
                        signer, state["files"], state["backup"], "--no-backup-dir" not in options, serial=serial)
                    expected.append((sorted(f.key() for f in findings), code))
                for state, (want, want_code), (got, got_code) in zip(batch, expected, run.result()):
                    if sorted(got) != want or got_code != want_code:
                        disagreements.append((state, want, want_code, sorted(got), got_code))
                    # Removed while the other runs go on, not all at the end.
                    shutil.rmtree(os.path.dirname(state["ledger"]), ignore_errors=True)
        elapsed = time.monotonic() - started

        print("differential: %d states, %d runs of accounting verify, %d disagreements; %.1f s (%.1f s generating)"
              % (count, len(batches), len(disagreements), elapsed, generated - started))
        for state, want, want_code, got, got_code in disagreements[:SHOWN]:
            print("--- %s" % state["name"])
            print("    from the docs (exit %d): %s" % (want_code, want))
            print("    accounting verify (exit %d): %s" % (got_code, got))
        if arguments.keep and disagreements:
            for number, (state, *_rest) in enumerate(disagreements):
                target = os.path.join(arguments.keep, str(number))
                write_state(target, 0, state["files"], state["backup"])
                with open(os.path.join(target, "name"), "w") as f:
                    f.write(state["name"] + "\n")
        if count < arguments.minimum_states:
            print("differential: only %d states, %d wanted" % (count, arguments.minimum_states))
            return 1
        return 1 if disagreements else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
