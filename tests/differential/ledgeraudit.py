# SPDX-FileCopyrightText: 2021-2026 libAccounting developers
# SPDX-License-Identifier: MIT
"""An audit of ledger directories written from docs/ledger-format.md alone.

It follows "How verify reads a ledger" and the sections it points to (Files,
The integrity line, Signatures, The counter backup file) and nothing else:
no code of the tool's was looked at to write it. Given a ledger directory's
files as bytes, it gives the findings `accounting verify` must give, each as
(kind, severity, file, line), and the exit code.
"""

import hashlib
import re
import struct

REPORT = b"Last integrity line corrupted"
HEADER_FRONT = b"PROTOCOL;SERIAL;TRANSACTION NUMBER;"
HEADER_BACK = b";TAXABLE AMOUNT;TOTAL TAXABLE;AUTHENTICATION"
BOM = b"\xef\xbb\xbf"
MODULUS = 10_000_000
BATCH = 128
RUN_LIMIT = 16
LINE_LIMIT = 1024 * 1024
ORDER_LIMIT = 64
LOWEST_TOTAL = -999_999_999
INT32 = (-2**31, 2**31 - 1)

EXACT, DIGITS, UNKNOWN = "exact", "digits", "unknown"


def derive_salt(fill, o1, o2, o3, o4):
    """The 32 salt bytes from the five build settings (Signatures)."""
    s = [fill] * 32
    p, i, j = 31, 30, 0
    while True:
        s[j] = (s[p] + o1) % 256
        s[i] = (s[p] + o2) % 256
        s[j + 1] = (s[i] + o3) % 256
        s[p - 2] = (s[i] + o4) % 256
        if p == 13:
            break
        j, i, p = j + 2, i - 2, p - 2
    return bytes(s)


def fingerprint(salt):
    label = b"libAccounting salt settings fingerprint\n"
    return hashlib.sha256(label + salt).hexdigest()[:8]


class Signer:
    def __init__(self, salt):
        self.salt = salt

    def sign(self, data):
        return hashlib.sha1(data + self.salt).digest()[-4:].hex().encode()


# --- Numbers and text ---------------------------------------------------------

CANONICAL = re.compile(rb"0|-?[1-9][0-9]*")


def canonical(text):
    if not CANONICAL.fullmatch(text):
        return None
    value = int(text)
    return value if -2**63 <= value < 2**63 else None


def is_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def utf8_cut_at_end(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError as e:
        return e.reason == "unexpected end of data" and e.end == len(data)


def lower_hex(text):
    return all(c in b"0123456789abcdef" for c in text)


def amount_text(hundredths):
    m = abs(hundredths)
    return (b"-" if hundredths < 0 else b"") + str(m // 100).encode() + b"," + b"%02d" % (m % 100)


def number_field(n):
    digits = str(n).encode()
    if len(digits) > 7:
        digits = digits[-7:]
    return digits.rjust(7)


def compose_integrity(signer, serial, number, total):
    """The integrity line the library composes, or None when it makes none of 56 bytes."""
    if not (INT32[0] <= number <= INT32[1]) or not (LOWEST_TOTAL <= total <= INT32[1]):
        return None
    front = b"INTEGRITY;A;" + serial.ljust(15) + b";" + number_field(number) + b";" + amount_text(total).rjust(11) + b";"
    line = front + signer.sign(front)
    if len(line) != 56 or any(b >= 0x80 for b in line):
        return None
    return line


def overwritten_integrity(signer, data):
    """The integrity line a write went over and stopped within, as (serial,
    number, seven digits, total), or None."""
    if len(data) != 56 or data.startswith(b"INTEGRITY"):
        return None
    parts = (b"INTEGRITY" + data[9:]).split(b";")
    if len(parts) != 6:
        return None
    number_text = parts[3].strip()
    total = re.fullmatch(rb"(-?)([0-9]+),([0-9]{2})", parts[4].strip())
    if not re.fullmatch(rb"[0-9]+", number_text) or not total or canonical(total.group(2)) is None:
        return None
    number = int(number_text)
    amount = (int(total.group(2)) * 100 + int(total.group(3))) * (-1 if total.group(1) else 1)
    if not (INT32[0] <= number <= INT32[1] and INT32[0] <= amount <= INT32[1]):
        return None
    serial = parts[2].rstrip(b" ")
    original = compose_integrity(signer, serial, number, amount)
    if original is None:
        return None
    c = 56
    while c > 0 and data[c - 1] == original[c - 1]:
        c -= 1
    if not 0 < c < 48:
        return None
    return serial, number, len(parts[3]) == 7 and b" " not in parts[3], amount


def ends_with_whole_line(signer, data):
    """Whether the bytes from a position after the first to the end are a
    genuine integrity or transaction line (a line feed replaced)."""
    if len(data) > 56:
        tail = classify(signer, data[-56:])
        if tail.genuine and tail.kind == "integrity":
            return True
    at = data.find(b"A;", 1)
    while at > 0:
        line = classify(signer, data[at:])
        if line.genuine and line.kind == "transaction":
            return True
        at = data.find(b"A;", at + 1)
    return False


def strip_zeros(data):
    return data.rstrip(b"\0")


# --- What a line is -------------------------------------------------------------

class Line:
    __slots__ = ("data", "number", "start", "terminated", "kind", "genuine", "whole_signature",
                 "serial", "tx_number", "amount", "total", "serial_field", "shown", "seven")

    def end(self):
        return self.start + len(self.data) + (1 if self.terminated else 0)


def integrity_layout(data):
    if len(data) != 56 or 0 in data or any(b >= 0x80 for b in data):
        return None
    if not data.startswith(b"INTEGRITY;A;") or data[27:28] != b";" or data[35:36] != b";" or data[47:48] != b";":
        return None
    if b";" in data[12:27]:
        return None
    number = data[28:35]
    m = re.fullmatch(rb" *([0-9]+)", number)
    if not m:
        return None
    t = re.fullmatch(rb" *(-?)([0-9]+),([0-9]{2})", data[36:47])
    if not t or not lower_hex(data[48:56]):
        return None
    total = int(t.group(2)) * 100 + int(t.group(3))
    if t.group(1):
        total = -total
    return int(m.group(1)), not number.startswith(b" "), total


def transaction_shape(data):
    parts = data.split(b";")
    if len(parts) < 7 or parts[0] != b"A":
        return None
    n = canonical(parts[2])
    a = canonical(parts[-3])
    t = canonical(parts[-2])
    if n is None or a is None or t is None:
        return None
    return parts[1], n, a, t, parts[-1]


def complete_transaction_shape(data):
    shape = transaction_shape(data)
    return shape is not None and len(shape[4]) == 8 and lower_hex(shape[4])


def classify(signer, data):
    line = Line()
    line.data = data
    line.genuine = False
    line.whole_signature = False
    if data == REPORT:
        line.kind = "report"
        line.genuine = True
        return line
    if data.startswith(b"INTEGRITY;"):
        line.kind = "integrity"
        line.whole_signature = len(data) == 56 and all(b < 0x80 for b in data)
        layout = integrity_layout(data)
        if layout and signer.sign(data[:48]) == data[48:]:
            line.genuine = True
            line.shown, line.seven, line.total = layout
            line.serial_field = data[12:27]
        return line
    shape = transaction_shape(data)
    if shape is None:
        line.kind = "unknown"
        return line
    line.kind = "transaction"
    line.serial, line.tx_number, line.amount, line.total, signature = shape
    line.whole_signature = len(signature) == 8 and lower_hex(signature)
    cut = data.rfind(b";") + 1
    line.genuine = 0 not in data and is_utf8(data) and signer.sign(data[:cut]) == data[cut:]
    return line


def is_header(data):
    return (data.startswith(HEADER_FRONT) and data.endswith(HEADER_BACK)
            and len(data) >= len(HEADER_FRONT) + len(HEADER_BACK) and 0 not in data)


def plain_start(data):
    return bool(data) and 0 not in data and utf8_cut_at_end(data)


def header_start(data):
    return plain_start(data) and (HEADER_FRONT.startswith(data) or data.startswith(HEADER_FRONT))


def report_start(data):
    return bool(data) and REPORT.startswith(data)


# --- What the library would write at a place ----------------------------------

class IntegrityExpectation:
    """The integrity line the library would write: serial, number, total, each known or None."""

    def __init__(self, serial=None, number=None, total=None):
        self.serial, self.number, self.total = serial, number, total


class Pattern:
    """An integrity line and its line feed as far as the expectation fixes them."""

    def __init__(self, signer, expected):
        self.possible = False
        serial = expected.serial if expected.serial is not None else b""
        number = expected.number if expected.number is not None else 0
        total = expected.total if expected.total is not None else 0
        if number < 0:
            return
        composed = compose_integrity(signer, serial, number, total)
        if composed is None:
            return
        self.possible = True
        self.line = composed + b"\n"
        self.serial_known = expected.serial is not None
        self.number_known = expected.number is not None
        self.total_known = expected.total is not None
        self.exact = self.serial_known and self.number_known and self.total_known

    def byte_fits(self, byte, position):
        if position < 0 or position >= 57:
            return False
        expected = self.line[position]
        if self.exact:
            return byte == expected
        if 12 <= position < 27:
            return byte == expected if self.serial_known else byte not in b";\n\0"
        if 28 <= position < 35:
            return byte == expected if self.number_known else byte in b" 0123456789"
        if 36 <= position < 47:
            return byte == expected if self.total_known else byte in b" 0123456789,-"
        if 48 <= position < 56:
            return byte in b"0123456789abcdef"
        return byte == expected

    def fits(self, data, offset):
        return self.possible and all(self.byte_fits(b, offset + i) for i, b in enumerate(data))

    def is_start(self, data):
        return 0 < len(data) < 56 and self.fits(data, 0)


class TransactionExpectation:
    """The next transaction line: serial (None: not known), number, how known, and a range above it."""

    def __init__(self, serial=None, number=0, known=UNKNOWN, spread=0):
        self.serial, self.number, self.known, self.spread = serial, number, known, spread


def transaction_start(data, expected, whole_line=False):
    """Whether data is a start of the next transaction line; (number used up, how known).

    whole_line: data is a whole genuine transaction line whose line feed did
    not land, which counts as cut short."""
    if not plain_start(data):
        return None
    parts = data.split(b";")
    count = len(parts)
    whole = lambda i: i < count - 1
    if (parts[0] != b"A") if whole(0) else not b"A".startswith(parts[0]):
        return None
    if count > 1:
        serial = parts[1]
        if expected.serial is not None:
            if (serial != expected.serial) if whole(1) else not expected.serial.startswith(serial):
                return None
        elif whole(1) and serial == b"":
            return None
    used = (expected.number, expected.known)
    if count > 2:
        text = parts[2]
        if expected.known == EXACT:
            low, high = expected.number, expected.number + expected.spread
            if whole(2):
                value = canonical(text)
                if value is None or not low <= value <= high:
                    return None
                used = (value, EXACT)
            elif not any(str(n).encode().startswith(text) for n in range(low, high + 1)):
                return None
        elif expected.known == DIGITS:
            if whole(2):
                value = canonical(text)
                if value is None or value < 0 or (value - expected.number) % MODULUS > expected.spread:
                    return None
                used = (value, EXACT)
            elif not re.fullmatch(rb"[0-9]*", text):
                return None
        else:
            if whole(2):
                value = canonical(text)
                if value is None:
                    return None
                used = (value, EXACT)
            elif not re.fullmatch(rb"-?[0-9]*", text):
                return None
    if count > 3 and not whole_line and complete_transaction_shape(data):
        return None
    return used


# --- The walk ---------------------------------------------------------------------

class Finding:
    def __init__(self, kind, severity, file, line):
        self.kind, self.severity, self.file, self.line = kind, severity, file, line

    def key(self):
        return (self.kind, self.severity, self.file, self.line)


class Recent:
    __slots__ = ("start", "end", "place", "integrity_after", "transaction_after")


class Audit:
    def __init__(self, signer, serial=None, strict=False):
        self.signer = signer
        self.findings = []
        self.salt_finding = None
        self.strict = strict
        self.serial = serial
        self.chain = None          # (number, total, how) or None
        self.open = None           # (lowest, total known, how, may be given again) or None
        self.checked = 0
        self.failed = 0
        self.newest_passes = False
        self.file = ""

    def add(self, kind, severity, line):
        self.findings.append(Finding(kind, severity, self.file, line))

    # Expectations -----------------------------------------------------------

    def integrity_expected(self):
        if self.open is not None or self.chain is None:
            return IntegrityExpectation()
        return IntegrityExpectation(None, self.chain[0], self.chain[1])

    def transaction_expected(self):
        if self.open is not None:
            lowest, _, how, again = self.open
            return TransactionExpectation(None, lowest if again else lowest + 1, how, BATCH + 1 if again else BATCH)
        if self.chain is not None:
            return TransactionExpectation(None, self.chain[0] + 1, self.chain[2])
        return TransactionExpectation()

    def with_serial(self, expected):
        expected = type(expected)(**{k: getattr(expected, k) for k in vars(expected)})
        expected.serial = self.serial
        return expected

    def remember(self, line, place):
        entry = Recent()
        entry.start, entry.end, entry.place = line.start, line.end(), place
        if place == "transaction":
            entry.integrity_after = IntegrityExpectation(None, line.tx_number, line.total)
            entry.transaction_after = TransactionExpectation(None, line.tx_number + 1, EXACT)
        elif place in ("header", "report"):
            entry.integrity_after = self.integrity_expected()
            entry.transaction_after = self.transaction_expected()
        else:
            entry.integrity_after = entry.transaction_after = None
        self.recent.append(entry)
        while len(self.recent) > 1 and self.recent[1].end < line.start - 58:
            self.recent.pop(0)

    def ending_at(self, offset):
        for entry in reversed(self.recent):
            if entry.end == offset:
                return entry
            if entry.end < offset:
                return None
        return None

    # Files --------------------------------------------------------------------

    def audit_file(self, name, content, newest):
        self.file = name
        self.newest = newest
        self.recent = []
        self.run = []
        self.pending_integrity = 0
        self.previous = None
        self.previous_terminated = True
        self.block = []
        self.header_start_only = False
        if content.startswith(BOM):
            self.add("byte-order-mark", "warning", 0)
            content = content[3:]
        pieces = content.split(b"\n")
        lines = [(p, True) for p in pieces[:-1]]
        if pieces[-1]:
            lines.append((pieces[-1], False))
        crlf = bool(lines) and lines[0][1] and lines[0][0].endswith(b"\r")
        if crlf:
            self.add("line-endings", "warning", 0)
        offset = 0
        for number, (data, terminated) in enumerate(lines, 1):
            data = data[:LINE_LIMIT]
            if crlf and terminated and data.endswith(b"\r"):
                data = data[:-1]
            if number == 1:
                self.first_line(data, terminated, len(lines))
            elif not self.header_start_only:
                line = classify(self.signer, data)
                line.number, line.start, line.terminated = number, offset, terminated
                self.ordinary(line)
            offset += len(data) + (1 if terminated else 0)
        self.finish(len(lines))

    def first_line(self, data, terminated, count):
        if is_header(data):
            header = Line()
            header.data, header.number, header.start, header.terminated = data, 1, 0, terminated
            self.remember(header, "header")
            self.previous, self.previous_terminated = "header", terminated
            return
        written = strip_zeros(data)
        if not terminated and count == 1 and (written == b"" or header_start(written)):
            self.header_start_only = True
            return
        self.add("header", "error", 1)
        if header_start(written):
            return
        line = classify(self.signer, data)
        line.number, line.start, line.terminated = 1, 0, terminated
        self.ordinary(line)

    def ordinary(self, line):
        if line.whole_signature:
            self.checked += 1
            self.failed += 0 if line.genuine else 1
        if line.kind == "report":
            self.on_report(line)
        elif not line.genuine:
            self.on_damaged(line)
        else:
            self.on_genuine(line)

    def misplaced(self, allowed):
        if self.pending_integrity and not allowed:
            self.add("misplaced-integrity", "error", self.pending_integrity)
        self.pending_integrity = 0

    def on_genuine(self, line):
        if self.run:
            self.misplaced(False)
            self.damage_run()
        self.misplaced(False)
        if line.kind == "transaction":
            self.feed(line)
            self.remember(line, "transaction")
            self.previous = "transaction"
        else:
            self.flush_block()
            self.check_integrity(line)
            self.pending_integrity = line.number
            self.remember(line, "integrity")
            self.previous = "integrity"
        self.previous_terminated = line.terminated

    def on_damaged(self, line):
        self.flush_block()
        self.run.append(line)
        if len(self.run) > RUN_LIMIT:
            self.run_overflowed = True
            self.misplaced(False)
            self.damage(self.run.pop(0))
        elif len(self.run) == 1:
            self.run_overflowed = False
        self.remember(line, "damaged")
        self.previous_terminated = line.terminated

    def on_report(self, line):
        self.flush_block()
        if not self.run:
            self.misplaced(True)
            if self.previous == "transaction":
                self.open_at_chain()
            self.add("corruption-report", "notice", line.number)
        else:
            reading = self.read_run()
            if reading is not None:
                self.misplaced(True)
                self.apply(reading)
                self.add("corruption-report", "notice", line.number)
            else:
                self.misplaced(False)
                for damaged in self.run:
                    if damaged.kind == "transaction":
                        self.check_transaction(damaged, False)
                self.add("corruption-report", "error", line.number)
            self.run = []
        self.remember(line, "report")
        self.previous, self.previous_terminated = "report", line.terminated

    def damage_run(self):
        for line in self.run:
            self.damage(line)
        self.run = []

    def damage(self, line):
        if line.kind == "transaction":
            self.check_transaction(line, False)
        elif line.kind == "integrity":
            self.add("integrity-signature", "error", line.number)
        else:
            self.add("unknown-line", "error", line.number)

    def open_at_chain(self):
        if self.open is None and self.chain is not None:
            self.open = (self.chain[0], True, self.chain[2], False)

    def apply(self, reading):
        remnants, whole, used = reading[:3]
        if len(reading) > 3 and self.chain is None:
            self.chain, serial = reading[3]
            if self.serial is None:
                self.serial = serial
        for line in self.run:
            if line.whole_signature:
                self.checked -= 1
                self.failed -= 1
        for line in whole:
            if line.whole_signature:
                self.checked += 1
            if line.kind == "transaction":
                self.check_transaction(line, True)
            elif line.kind == "integrity":
                self.check_integrity(line)
        if used is not None:
            # A start cut short may not read as one to the library, which
            # then gives its number again with the chain's counters.
            again = (len(used) > 2 and self.chain is not None
                     and (self.chain[0] + 1 == used[0] if used[1] == EXACT
                          else (self.chain[0] + 1) % MODULUS == used[0] % MODULUS))
            self.open = (used[0], False, used[1], again)
        else:
            self.open_at_chain()

    # Reading a run ----------------------------------------------------------------

    def read_run(self):
        """None, or (remnants, whole lines, number used up as (number, how) or None)."""
        if self.run_overflowed or not self.run:
            return None
        first = self.run[0]
        result = None
        if first.terminated:
            result = self.read_overlay(first)
        if result is None:
            result = self.read_start(first)
        rest = self.run[1:] if result is not None else self.run
        if result is None:
            result = ([], [], None)
        for line in rest:
            written = strip_zeros(line.data)
            zeros = len(written) < len(line.data)
            if not (written == b"" and zeros) and not (report_start(written) and (zeros or written != REPORT)):
                return None
        return result

    def read_start(self, line):
        before = self.ending_at(line.start)
        if before is None or before.place == "damaged":
            return None
        written = strip_zeros(line.data)
        zeros = len(written) < len(line.data)
        if written == b"":
            return (["zeros"], [], None) if zeros else None
        if before.place == "integrity":
            return None
        if zeros:
            whole = classify(self.signer, written)
            if whole.genuine and whole.kind == "transaction":
                used = transaction_start(written, self.with_serial(before.transaction_after), whole_line=True)
                return (["whole transaction"], [], used) if used is not None else None
            if whole.genuine and whole.kind != "unknown":
                whole.number, whole.start, whole.terminated = line.number, line.start, line.terminated
                return (["whole"], [whole] if whole.kind != "report" else [], None)
        if Pattern(self.signer, self.with_serial(before.integrity_after)).is_start(written):
            return (["integrity start"], [], None)
        used = transaction_start(written, self.with_serial(before.transaction_after))
        if used is not None and not ends_with_whole_line(self.signer, written):
            return (["transaction start"], [], used + (True,))
        return None

    def read_overlay(self, first):
        region = first.end() - 57
        if region < 0 or region > first.start:
            return None
        at = first.start
        last_whole = None
        while at > region:
            entry = self.ending_at(at)
            if entry is None or entry.place != "transaction" or entry.start < region:
                return None
            if last_whole is None:
                last_whole = entry
            at = entry.start
        before = self.ending_at(region)
        if before is None or before.place not in ("transaction", "header", "report"):
            return None
        if last_whole is None and self.chain is None and self.open is None:
            shown = overwritten_integrity(self.signer, first.data)
            if shown is not None and (self.serial is None or shown[0] == self.serial):
                serial, number, seven, total = shown
                chain = (number % MODULUS + MODULUS if seven else number, total, DIGITS if seven else EXACT)
                result = self.read_overlay_over(first, region, None, IntegrityExpectation(serial, chain[0], total),
                                                TransactionExpectation(serial, chain[0] + 1, chain[2]))
                if result is not None:
                    return result + ((chain, serial),)
        return self.read_overlay_over(first, region, last_whole, self.with_serial(before.integrity_after),
                                      self.with_serial(last_whole.transaction_after if last_whole
                                                       else before.transaction_after))

    def read_overlay_over(self, first, region, last_whole, old_line, next_transaction):
        old = Pattern(self.signer, old_line)
        if not old.possible:
            return None
        written_whole = first.start - region
        data = first.data
        fits = lambda cut: old.fits(data[cut:], written_whole + cut)
        for cut in range(1, len(data)):
            if fits(cut):
                whole = classify(self.signer, data[:cut])
                if whole.genuine and whole.kind == "transaction":
                    used = transaction_start(data[:cut], next_transaction, whole_line=True)
                    if used is not None:
                        return (["whole over"], [], used)
        next_integrity = Pattern(self.signer, self.with_serial(last_whole.integrity_after)) if last_whole else None
        for cut in range(0, len(data) + 1):
            if not fits(cut):
                continue
            if cut == 0:
                if last_whole is not None:
                    return (["rest"], [], None)
                continue
            start = data[:cut]
            used = transaction_start(start, next_transaction)
            if used is not None and not ends_with_whole_line(self.signer, start):
                return (["transaction start over"], [], used + (True,))
            if next_integrity is not None and next_integrity.is_start(start):
                return (["integrity start over"], [], None)
        return None

    # Lines out of order -------------------------------------------------------------

    def feed(self, line):
        if self.block:
            self.block.append(line)
            if self.resolve_block():
                return
            if len(self.block) >= ORDER_LIMIT:
                self.flush_block()
            return
        if (self.chain is not None and self.chain[2] == EXACT and self.open is None
                and line.tx_number != self.chain[0] + 1):
            self.block_chain = self.chain
            self.block.append(line)
            return
        self.check_transaction(line, True)

    def resolve_block(self):
        number, total, _ = self.block_chain
        if len(self.block) < 2:
            return False
        ordered = sorted(self.block, key=lambda l: l.tx_number)
        for k, line in enumerate(ordered):
            total += line.amount
            if line.tx_number != number + 1 + k or line.total != total:
                return False
        self.add("line-order", "error", self.block[0].number)
        for line in self.block:
            self.check_serial(line.serial, line.number)
        self.chain = (number + len(self.block), total, EXACT)
        self.open = None
        self.block = []
        return True

    def flush_block(self):
        while self.block:
            held = self.block
            self.block = []
            self.check_transaction(held[0], True)
            for line in held[1:]:
                self.feed(line)

    # Checks ---------------------------------------------------------------------------

    def check_serial(self, serial, line_number, genuine=True):
        if self.serial is None:
            if genuine:
                self.serial = serial
        elif serial != self.serial:
            self.add("serial-number", "error", line_number)

    def check_transaction(self, line, signature_valid):
        if not signature_valid:
            self.add("transaction-signature", "error", line.number)
        self.check_serial(line.serial, line.number, signature_valid)
        n = line.tx_number
        if self.open is not None:
            lowest, total_known, how, again = self.open
            if how != UNKNOWN:
                due = lowest + 1
                if how == EXACT:
                    past = n - due
                else:
                    past = (n - due) % MODULUS if n >= 0 else -1
                if again and past == (-1 if how == EXACT else MODULUS - 1):
                    if line.total != self.chain[1] + line.amount:
                        self.add("running-total", "error", line.number)
                elif past < 0 or past > BATCH:
                    self.add("numbering", "error", line.number)
                elif past > 0:
                    self.add("numbering", "warning", line.number)
                elif total_known and line.total != self.chain[1] + line.amount:
                    self.add("running-total", "error", line.number)
        elif self.chain is not None:
            number, total, how = self.chain
            due = number + 1
            fits = n == due if how == EXACT else (n >= 0 and n % MODULUS == due % MODULUS)
            if not fits:
                self.add("numbering", "error", line.number)
            if line.total != total + line.amount:
                self.add("running-total", "error", line.number)
        self.chain = (n, line.total, EXACT)
        self.open = None

    def shows(self, line, number, total):
        serial = line.serial_field.rstrip(b" ")
        return compose_integrity(self.signer, serial, number, total) == line.data

    def resync(self, line):
        if line.seven:
            self.chain = (line.shown % MODULUS + MODULUS, line.total, DIGITS)
        else:
            self.chain = (line.shown, line.total, EXACT)
        self.open = None

    def check_integrity(self, line):
        if self.serial is None or line.serial_field != self.serial.ljust(15):
            self.check_serial(line.serial_field.rstrip(b" "), line.number)
        if self.open is not None:
            lowest, total_known, how, again = self.open
            if how == UNKNOWN:
                self.resync(line)
                return
            if how == EXACT and not line.seven:
                past = line.shown - lowest
            else:
                past = (line.shown - lowest) % MODULUS
            m = lowest + past
            if again and self.shows(line, self.chain[0], self.chain[1]):
                self.open = None
                return
            if 0 <= past <= BATCH and self.shows(line, m, line.total):
                if past == 0 and total_known and line.total != self.chain[1]:
                    self.add("integrity-counters", "error", line.number)
                elif past > 0:
                    self.add("numbering", "warning", line.number)
                self.chain = (m, line.total, how)
                self.open = None
                return
            self.add("integrity-counters", "error", line.number)
            self.resync(line)
            return
        if self.chain is not None:
            if self.shows(line, self.chain[0], self.chain[1]):
                return
            self.add("integrity-counters", "error", line.number)
        self.resync(line)

    # End of a file ------------------------------------------------------------------------

    def finish(self, count):
        self.flush_block()
        if count == 0:
            self.add("file-end", "notice", 0)
            return
        if self.header_start_only:
            self.add("header", "notice", 1)
            return
        if self.run:
            reading = self.read_run()
            if reading is not None:
                self.misplaced(True)
                self.apply(reading)
                self.run = []
                self.add("file-end", "notice", count)
                return
            self.misplaced(False)
            self.damage_run()
            self.add("file-end", "error", count)
            return
        self.pending_integrity = 0
        if self.previous == "integrity" and self.previous_terminated:
            if self.newest:
                self.newest_passes = True
            return
        if self.previous == "transaction":
            self.open_at_chain()
        self.add("file-end", "notice", count)

    # After the last file ------------------------------------------------------------------

    def salt(self, first_file):
        if self.checked > 0 and self.failed == self.checked:
            self.salt_finding = Finding("salt-mismatch", "warning", first_file, 0)

    def check_backup(self, content):
        self.file = "secureBackup.bin"
        if content is None:
            self.add("backup", "error", 0)
            return
        if len(content) < 4 or struct.unpack(">i", content[:4])[0] != 0x00A1B2C3:
            self.add("backup", "error", 0)
            return
        if len(content) < 8 or struct.unpack(">i", content[4:8])[0] != 100:
            self.add("backup", "error", 0)
            return
        if len(content) < 16:
            self.add("backup", "error", 0)
            return
        number, total = struct.unpack(">ii", content[8:16])
        if number < 0 or total < LOWEST_TOTAL:
            self.add("backup", "error", 0)
            return
        if self.open is not None:
            lowest, total_known, how, again = self.open
            if how == UNKNOWN:
                return
            past = number - lowest if how == EXACT else (number - lowest) % MODULUS
            if again and past == (-1 if how == EXACT else MODULUS - 1) and total == self.chain[1]:
                return
            if past == 0:
                if total_known and total != self.chain[1]:
                    self.add("backup", "error", 0)
            elif 0 < past <= BATCH:
                self.add("backup", "notice", 0)
            else:
                self.add("backup", "error", 0)
            return
        if self.chain is None:
            self.add("backup", "warning", 0)
            return
        end, chain_total, how = self.chain
        if how == DIGITS:
            end = nearest(end, number)
        if number == end and total == chain_total:
            return
        if 0 < number - end <= BATCH:
            self.add("backup", "notice", 0)
            return
        self.add("backup", "warning" if number > end and self.newest_passes else "error", 0)

    def result(self):
        findings = list(self.findings)
        if self.salt_finding is not None:
            findings.insert(0, self.salt_finding)
        bad = any(f.severity in ("error", "warning") or (self.strict and f.severity == "notice") for f in findings)
        return findings, 1 if bad else 0


def nearest(digits, near):
    base = near - near % MODULUS
    best = base + digits % MODULUS
    for candidate in (best - MODULUS, best + MODULUS):
        if candidate >= 0 and abs(candidate - near) < abs(best - near):
            best = candidate
    return best


# --- A directory ----------------------------------------------------------------------------

LEDGER_NAME = re.compile(r"(?i)accounting(.*)\.csv", re.S)


def discovered_index(name):
    """The library's discovery rule for one name: ("ignored"|"none"|index)."""
    if len(name) < len("accounting.csv") or not name.lower().startswith("accounting") or not name.lower().endswith(".csv"):
        return "ignored"
    text = name[len("accounting"):-len(".csv")]
    if text == "":
        return 0
    # QString::toInt: white space around an optional sign and decimal digits.
    m = re.fullmatch(r"[ \t\n\v\f\r]*([+-]?[0-9]+)[ \t\n\v\f\r]*", text)
    if not m:
        return "none"
    value = int(m.group(1))
    if value <= 0 or value > 2**31 - 1:
        return "none"
    return value


def file_name(index):
    return "accounting.csv" if index == 0 else "accounting%d.csv" % index


def audit_directory(signer, entries, backup=None, with_backup=False, error_log=None, serial=None, strict=False):
    """entries: {name (str, os.fsdecode'd): bytes or None for something that is not a regular file}.

    Returns (findings, exit code); exit code 2 when the audit cannot be done.
    """
    audit = Audit(signer, serial.encode() if serial else None, strict)
    ledger = {}
    strays = []
    for name, content in entries.items():
        found = discovered_index(name)
        if found == "ignored":
            continue
        if isinstance(found, int) and name == file_name(found):
            ledger[found] = content
        else:
            strays.append(name)
    if not ledger and not strays:
        return [], 2
    if any(content is None for content in ledger.values()):
        return [], 2
    for name in sorted(strays, key=lambda n: n.encode("utf-8", "surrogateescape")):
        audit.file = name
        audit.add("stray-file", "warning", 0)
    indexes = sorted(ledger)
    if indexes and indexes[0] == 0:
        audit.chain = (0, 0, EXACT)
    previous = -1
    for position, index in enumerate(indexes):
        if index > previous + 1:
            audit.file = file_name(previous + 1)
            audit.add("missing-file", "error", 0)
        previous = index
        audit.audit_file(file_name(index), ledger[index], position == len(indexes) - 1)
    audit.salt(file_name(indexes[0]) if indexes else "")
    if with_backup:
        audit.check_backup(backup)
    return audit.result()
