# SPDX-FileCopyrightText: 2021-2026 libAccounting developers
# SPDX-License-Identifier: MIT
"""Ledger directories as the library writes them, and damaged in every way a
copy, a power cut or a forger can, generated in this process.

The ledgers follow docs/ledger-format.md: a header, an integrity line, each
batch of transaction lines written over the integrity line that ends the
file and a new one after them, the backup file written before each batch, a
report and a fresh integrity line after an end that fails the check, a new
file when the host's columns change. A state is (name, files, backup,
options): files maps names to bytes, backup is the backup file's bytes or
None for none, options the arguments verify gets besides.
"""

import random
import struct

import ledgeraudit as audit

REPORT = audit.REPORT


def backup_bytes(number, total):
    return struct.pack(">iiii", 0x00A1B2C3, 100, number, total)


def header(columns):
    return audit.HEADER_FRONT + columns + audit.HEADER_BACK


class Device:
    """The library's writes, as the format describes them."""

    def __init__(self, signer, serial, number=0, total=0, columns=b"Item|Qty"):
        self.signer = signer
        self.serial = serial
        self.number = number
        self.total = total
        self.files = []
        self.columns = None
        self.start_file(columns)

    def integrity(self, number=None, total=None):
        return audit.compose_integrity(self.signer, self.serial, self.number if number is None else number,
                                       self.total if total is None else total)

    def transaction(self, number, host, amount, total):
        front = b"A;" + self.serial + b";" + str(number).encode() + b";" + host + b";" + str(amount).encode() + \
            b";" + str(total).encode() + b";"
        return front + self.signer.sign(front)

    def start_file(self, columns):
        self.columns = columns
        self.files.append(bytearray(header(columns.replace(b"|", b";")) + b"\n" + self.integrity() + b"\n"))

    def batch_write(self, sales):
        """The bytes of the next batch (its lines, then its integrity line) and the counters after it."""
        lines = b""
        number, total = self.number, self.total
        for host, amount in sales:
            number += 1
            total += amount
            lines += self.transaction(number, host, amount, total) + b"\n"
        integrity = audit.compose_integrity(self.signer, self.serial, number, total)
        return lines, integrity + b"\n", number, total

    def record(self, sales):
        lines, integrity, number, total = self.batch_write(sales)
        newest = self.files[-1]
        del newest[len(newest) - 57:]
        newest += lines + integrity
        self.number, self.total = number, total

    def passes(self):
        newest = bytes(self.files[-1])
        if not newest.endswith(b"\n"):
            return False
        last = newest[:-1].rsplit(b"\n", 1)[-1]
        return audit.classify(self.signer, last).genuine and last.startswith(b"INTEGRITY;")

    def repair(self):
        newest = self.files[-1]
        if newest and not newest.endswith(b"\n"):
            newest += b"\n"
        newest += REPORT + b"\n" + self.integrity() + b"\n"

    def state(self, first_index=0):
        return {("accounting.csv" if i + first_index == 0 else "accounting%d.csv" % (i + first_index)): bytes(f)
                for i, f in enumerate(self.files)}

    def backup(self):
        return backup_bytes(self.number, self.total)


def overlay(content, offset, data):
    out = bytearray(content)
    if len(out) < offset + len(data):
        out.extend(b"\0" * (offset + len(data) - len(out)))
    out[offset:offset + len(data)] = data
    return bytes(out)


SALES = [(b"Espresso;2", 480), (b"Caf\xc3\xa9 cr\xc3\xa8me;1", 320), (b"Lunch (soup; roll);1", 950),
         (b"Tea;3", 600), (b"Refund;-1", -240), (b"Scone;2", 500), (b"Lemon tart with cream, slice;1", 450),
         (b"x;1", 5), (b"Water;1", 150), (b"Bagel;1", 280)]


def sales(rng, count):
    return [rng.choice(SALES) for _ in range(count)]


def build(signer, rng, serial, start=0, total=0, files=2, batches=(1, 1, 2, 1), columns=(b"Item|Qty", b"Item|Qty|Note")):
    device = Device(signer, serial, start, total, columns[0])
    for f in range(files):
        if f:
            device.start_file(columns[f % len(columns)])
        for size in batches:
            device.record(sales(rng, size))
    return device


# --- Damage ---------------------------------------------------------------------------

def lines_of(content):
    pieces = content.split(b"\n")
    return pieces[:-1], pieces[-1]


def join(lines, last=b""):
    return b"".join(l + b"\n" for l in lines) + last


def states_of(signer, rng, name, device, first_index=0, options=()):
    """Every damage of one ledger."""
    files = device.state(first_index)
    names = sorted(files, key=lambda n: int(n[10:-4] or 0))
    newest = names[-1]
    backup = device.backup()
    base = (files, backup, options)
    yield name + ": as written", files, backup, options
    yield name + ": no backup directory", files, None, options + ("--no-backup-dir",)

    # Every cut of the last 200 bytes of the newest file, and of an older one.
    for target in {newest, names[0]}:
        content = files[target]
        for cut in range(1, min(200, len(content)) + 1):
            yield "%s: %s cut by %d bytes" % (name, target, cut), dict(files, **{target: content[:-cut]}), backup, options

    # The next batch torn after every byte, with zeros where it grew the file,
    # before the next start and after its repair.
    for size in (1, 2, 3):
        sale_list = sales(rng, size)
        lines, integrity, number, total = device.batch_write(sale_list)
        write = lines + integrity
        content = files[newest]
        at = len(content) - 57
        for cut in range(0, len(write) + 1):
            torn = overlay(content, at, write[:cut])
            grown = at + len(write) > len(content)
            variants = [("torn", torn)]
            if grown and cut % 3 == 0 and cut < len(write):
                variants.append(("zeros", torn + b"\0" * (at + len(write) - len(torn))))
            for how, state in variants:
                after = dict(files, **{newest: state})
                label = "%s: batch of %d %s after %d bytes" % (name, size, how, cut)
                yield label, after, backup_bytes(number, total), options
                if cut % 3 == 1 and not state.endswith(b"\n"):
                    # The next start's repair stopped after the line feed it
                    # writes before its report, and again after the report's
                    # first byte.
                    yield (label + ", the repair cut after its line feed", dict(files, **{newest: state + b"\n"}),
                           backup_bytes(number, total), options)
                    yield (label + ", two repairs cut short", dict(files, **{newest: state + b"\nL\n"}),
                           backup_bytes(number, total), options)
                if cut % 2 == 0:
                    # The next start takes the counters the ledger holds.
                    held_number, held_total, start = ledger_counters(device, sale_list, lines, cut)
                    repaired = repair_state(signer, device, state, held_number, held_total, rng)
                    yield (label + ", repaired", dict(files, **{newest: repaired}),
                           backup_bytes(held_number + 1, held_total + 100), options)
                    yield (label + ", started", after, backup_bytes(held_number, held_total), options)
                    if start:
                        # A start the library does not read as one (written
                        # over the middle of an older line): its number is
                        # given again.
                        repaired = repair_state(signer, device, state, held_number - 1, held_total, rng)
                        yield (label + ", repaired, the number given again", dict(files, **{newest: repaired}),
                               backup_bytes(held_number, held_total + 100), options)
                        yield (label + ", started, the number given again", after,
                               backup_bytes(held_number - 1, held_total), options)
                    if cut % 4 == 0:
                        # An earlier version took the backup file's, the batch's last.
                        repaired = repair_state(signer, device, state, number, total, rng)
                        yield (label + ", repaired by an earlier version", dict(files, **{newest: repaired}),
                               backup_bytes(number + 1, total + 100), options)
                elif how == "torn":
                    # The host came back with other columns: the torn file is
                    # left, and the next one carries the backup's counters on.
                    moved = next_file_state(signer, device, number, total)
                    after = dict(after, **{next_name(newest): moved})
                    yield label + ", then a new file", after, backup_bytes(number + 1, total + 100), options

    # Lines swapped, removed, doubled, moved; bytes changed.
    for target in names:
        body, last = lines_of(files[target])
        for i in range(1, len(body)):
            removed = body[:i] + body[i + 1:]
            yield "%s: %s line %d removed" % (name, target, i + 1), dict(files, **{target: join(removed, last)}), backup, options
            doubled = body[:i + 1] + body[i:]
            yield "%s: %s line %d doubled" % (name, target, i + 1), dict(files, **{target: join(doubled, last)}), backup, options
            if i + 1 < len(body):
                swapped = list(body)
                swapped[i], swapped[i + 1] = swapped[i + 1], swapped[i]
                yield "%s: %s lines %d and %d swapped" % (name, target, i + 1, i + 2), dict(files, **{target: join(swapped, last)}), backup, options
                merged = body[:i] + [body[i] + b"X" + body[i + 1]] + body[i + 2:]
                yield "%s: %s line feed after line %d replaced" % (name, target, i + 1), dict(files, **{target: join(merged, last)}), backup, options
            for j in range(i + 2, min(len(body), i + 5)):
                moved = list(body)
                moved.insert(j, moved.pop(i))
                yield "%s: %s line %d moved to %d" % (name, target, i + 1, j + 1), dict(files, **{target: join(moved, last)}), backup, options
            line = body[i]
            for position in sorted({0, 2, len(line) // 2, len(line) - 12, len(line) - 1}):
                if 0 <= position < len(line):
                    for byte in (b"0", b"\0", b";"):
                        edited = body[:i] + [line[:position] + byte + line[position + 1:]] + body[i + 1:]
                        yield "%s: %s line %d byte %d set to %r" % (name, target, i + 1, position, byte), dict(files, **{target: join(edited, last)}), backup, options
        # Reports put in by hand: below an edited line, in place of a line,
        # below a genuine one; an integrity line put in the middle.
        for i in range(1, len(body)):
            forged = body[:i + 1] + [REPORT] + body[i + 1:]
            yield "%s: %s report after line %d" % (name, target, i + 1), dict(files, **{target: join(forged, last)}), backup, options
            edited = body[i].replace(b";", b";9", 1) if i % 2 else body[i][:-1] + b"0"
            forged = body[:i] + [edited, REPORT] + body[i + 1:]
            yield "%s: %s line %d edited, a report after it" % (name, target, i + 1), dict(files, **{target: join(forged, last)}), backup, options
            forged = body[:i] + [REPORT] + body[i + 1:]
            yield "%s: %s line %d replaced by a report" % (name, target, i + 1), dict(files, **{target: join(forged, last)}), backup, options
            shape = audit.transaction_shape(body[i])
            if shape is not None and audit.compose_integrity(signer, device.serial, shape[1], shape[3]):
                inserted = body[:i + 1] + [audit.compose_integrity(signer, device.serial, shape[1], shape[3])] + body[i + 1:]
                yield "%s: %s integrity line put after line %d" % (name, target, i + 1), dict(files, **{target: join(inserted, last)}), backup, options
        # Bytes changed anywhere, as a disk or a hand might.
        content = files[target]
        for flip in range(40):
            position = rng.randrange(len(content))
            byte = bytes([rng.choice(b"0123456789;\n\0 A-,")])
            yield ("%s: %s byte %d set to %r" % (name, target, position, byte),
                   dict(files, **{target: content[:position] + byte + content[position + 1:]}), backup, options)
        yield "%s: %s with a byte order mark" % (name, target), dict(files, **{target: audit.BOM + content}), backup, options
        yield "%s: %s with CR LF" % (name, target), dict(files, **{target: content.replace(b"\n", b"\r\n")}), backup, options
        yield "%s: %s with a byte order mark and CR LF" % (name, target), dict(files, **{target: audit.BOM + content.replace(b"\n", b"\r\n")}), backup, options
        yield "%s: %s final line feed a zero byte" % (name, target), dict(files, **{target: content[:-1] + b"\0"}), backup, options
        yield "%s: %s zero bytes appended" % (name, target), dict(files, **{target: content + b"\0" * 9}), backup, options
        yield "%s: %s removed" % (name, target), {k: v for k, v in files.items() if k != target}, backup, options
        yield "%s: %s emptied" % (name, target), dict(files, **{target: b""}), backup, options
        yield "%s: %s header only" % (name, target), dict(files, **{target: content.split(b"\n", 1)[0] + b"\n"}), backup, options

    everything = {k: v.replace(b"\n", b"\r\n") for k, v in files.items()}
    yield name + ": every file with CR LF", everything, backup, options
    yield name + ": a stray file", dict(files, **{"accounting007.csv": files[newest]}), backup, options
    yield name + ": a stray name that is not UTF-8", dict(files, **{"accounting\udce9.csv": b"x\n"}), backup, options
    for label, stored in (("missing", None), ("behind", backup_bytes(device.number - 1, device.total - 5)),
                          ("ahead by one", backup_bytes(device.number + 1, device.total + 5)),
                          ("ahead by 200", backup_bytes(device.number + 200, device.total)),
                          ("of another total", backup_bytes(device.number, device.total + 1)),
                          ("bad magic", b"\x01" * 16), ("bad version", backup_bytes(0, 0)[:4] + b"\0\0\0\x65" + b"\0" * 8),
                          ("cut after 8 bytes", backup[:8]), ("cut after 3 bytes", backup[:3]), ("negative number", backup_bytes(-3, 0))):
        yield "%s: backup %s" % (name, label), files, stored, options
    if "--serial" not in options:
        yield name + ": another serial asserted", files, backup, options + ("--serial", "SN-OTHER")


def next_name(name):
    index = int(name[len("accounting"):-len(".csv")] or 0)
    return "accounting%d.csv" % (index + 1)


def next_file_state(signer, device, number, total):
    """A new file for other columns, started from the backup file's counters,
    with one transaction in it."""
    fresh = Device(signer, device.serial, number, total, b"Item|Qty|Till")
    fresh.record([(b"Juice;2;1", 100)])
    return bytes(fresh.files[-1])


def ledger_counters(device, sale_list, lines, cut):
    """The counters the library's start takes from a batch written over the
    last integrity line and cut after cut bytes: those of its last whole line
    (with its line feed, or whole without it), and one number more, without
    its amount, when a start of the next line follows (used up); and
    whether one does."""
    number, total = device.number, device.total
    written = lines[:cut]
    whole = written.count(b"\n")
    for host, amount in sale_list[:whole]:
        number += 1
        total += amount
    done = sum(len(l) + 1 for l in lines.split(b"\n")[:whole])
    start = whole < len(sale_list) and len(written) > done
    if start and len(written) - done == len(lines.split(b"\n")[whole]):
        # A whole line whose line feed did not land is the ledger's.
        return number + 1, total + sale_list[whole][1], False
    if start:
        number += 1
    return number, total, start


def repair_state(signer, device, torn, number, total, rng):
    """What the next start leaves after a torn batch: a report and an integrity
    line for the backup file's counters (when the end fails the check), then
    one more transaction written over that integrity line."""
    saved = device.files[-1], device.number, device.total
    device.files[-1] = bytearray(torn)
    device.number, device.total = number, total
    if not device.passes():
        device.repair()
    device.record([(b"Tea;1", 100)])
    repaired = bytes(device.files[-1])
    device.files[-1], device.number, device.total = saved
    return repaired


def all_states(signer, seed):
    rng = random.Random(seed)
    ledgers = [
        ("short serial, two files", build(signer, rng, b"SN-0042"), 0, ()),
        ("one file, batches", build(signer, rng, b"T1", files=1, batches=(1, 3, 1)), 0, ()),
        ("three files", build(signer, rng, b"CAFE-TILL-0042", files=3, batches=(1, 1)), 0, ()),
        ("past 9,999,999", build(signer, rng, b"SN-0042", start=12345670, total=500000, files=2), 0, ()),
        ("past 9,999,999, first file missing", build(signer, rng, b"SN-0042", start=12345670, total=500000, files=2), 1, ()),
        ("first file missing", build(signer, rng, b"SN-7", start=40, total=9000, files=2), 1, ()),
        # The first sale torn over the only integrity line there is: its
        # rest shows the counters the ledger starts from.
        ("first file missing, nothing sold since", build(signer, rng, b"SN-7", start=40, total=9000, files=1,
                                                          batches=()), 1, ()),
        ("past 9,999,999, first file missing, nothing sold since",
         build(signer, rng, b"SN-0042", start=12345670, total=500000, files=1, batches=()), 1, ()),
        ("serial of 15 bytes", build(signer, rng, b"SN-0123456789AB", files=2, batches=(2, 1)), 0, ()),
        ("a fresh ledger", build(signer, rng, b"SN-0042", files=1, batches=()), 0, ()),
        ("one sale", build(signer, rng, b"SN-0042", files=1, batches=(1,)), 0, ()),
        ("serial given", build(signer, rng, b"SN-0042", files=2, batches=(1, 2)), 0, ("--serial", "SN-0042")),
        ("negative total", build(signer, rng, b"SN-9", start=5, total=-30000, files=2, batches=(1, 1)), 0, ()),
        ("long batches", build(signer, rng, b"TILL-3", files=2, batches=(4, 2, 3)), 0, ()),
        ("past 9,999,999 by one batch", build(signer, rng, b"SN-0042", start=9999997, total=0, files=2,
                                              batches=(2, 2)), 0, ()),
    ]
    for name, device, first_index, options in ledgers:
        for state in states_of(signer, rng, name, device, first_index, options):
            yield state
    for state in appended_states(signer):
        yield state
    # A ledger signed under other salt settings: every signature fails.
    other = audit.Signer(audit.derive_salt(0x13, 0x71, 0x2e, 0xa5, 0x08))
    foreign = build(other, rng, b"SN-0042", files=2)
    for count, state in enumerate(states_of(other, rng, "other salt", foreign)):
        if count % 4 == 0:
            yield state


def appended_states(signer):
    """A serial number that is not ASCII fits no integrity line: the library
    reports each end and appends every transaction after the report. Every
    cut of its tail, and the start of the next transaction torn after every
    byte."""
    serial = "CAF\u00c9-1".encode()
    device = Device.__new__(Device)
    device.signer, device.serial = signer, serial
    lines = [header(b"Item")]
    total = 0
    for number, (host, amount) in enumerate([(b"Tea", 100), (b"Cake", 250), (b"Caf\xc3\xa9", 320)], 1):
        total += amount
        lines += [REPORT, device.transaction(number, host, amount, total)]
    content = join(lines)
    backup = backup_bytes(3, total)
    for cut in range(1, 120):
        yield "not ASCII serial: cut by %d bytes" % cut, {"accounting.csv": content[:-cut]}, backup, ()
    write = REPORT + b"\n" + device.transaction(4, b"Water", 150, total + 150) + b"\n"
    for cut in range(0, len(write) + 1):
        yield ("not ASCII serial: next request torn after %d bytes" % cut, {"accounting.csv": content + write[:cut]},
               backup_bytes(4, total + 150), ())
