"""Checks that two answers of a bench hold the same rows, row for row.

    same_rows.py ROWS FORMAT FILE FORMAT FILE

FORMAT is one of
  ours  a file holding a QueryResult's JSON (the execute_query answer line
        of tarnwick-invoke, or a bench program's answer): its "rows"
  json  a JSON array of row objects (sqlite3 -json)
  csv   comma-separated with a header line (psql --csv, sqlite3 -csv
        -header, our CSV export); an empty field is NULL
  tsv   tab-separated with a header line, as the mariadb client's batch
        mode writes it (NULL for NULL, \\t \\n \\\\ \\0 escaped)

Both must hold ROWS rows, each with the same cells in the same order. Cells
compare as the same value written two ways: numbers by their value (within
1e-13 of it, for a client that prints fifteen digits), byte strings by their
hex digits ("0x..", "\\x.." or bare, any case; text cells against hex by
their UTF-8 bytes), date-times with "T" or a blank and with or without the
"+00:00" or "Z" of UTC, booleans as true/false, t/f or 1/0. Exits non-zero
naming the first cell that differs; prints the count when all agree.
"""
import csv
import json
import sys

csv.field_size_limit(1 << 30)


def rows_of_json_array(text, start):
    dec = json.JSONDecoder()
    at = start
    n = len(text)
    while at < n and text[at] in " \r\n\t":
        at += 1
    while at < n and text[at] != "]":
        row, at = dec.raw_decode(text, at)
        yield list(row.values()) if isinstance(row, dict) else row
        while at < n and text[at] in ", \r\n\t":
            at += 1


def rows_of(fmt, path):
    if fmt in ("ours", "json"):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if fmt == "ours":
            at = text.find('"rows":[')
            if at < 0:
                sys.exit(f"{path}: no rows in the answer: {text[:300]!r}")
            return rows_of_json_array(text, at + len('"rows":['))
        at = text.find("[")
        return rows_of_json_array(text, at + 1) if at >= 0 else iter(())
    if fmt == "csv":
        def gen():
            with open(path, encoding="utf-8", newline="") as f:
                r = csv.reader(f)
                next(r, None)
                for row in r:
                    yield [None if c == "" else c for c in row]
        return gen()
    if fmt == "tsv":
        def unescape(c):
            if c == "NULL":
                return None
            if "\\" not in c:
                return c
            out, i = [], 0
            while i < len(c):
                ch = c[i]
                if ch == "\\" and i + 1 < len(c):
                    nxt = c[i + 1]
                    out.append({"t": "\t", "n": "\n", "\\": "\\", "0": "\0"}.get(nxt, nxt))
                    i += 2
                else:
                    out.append(ch)
                    i += 1
            return "".join(out)

        def gen():
            with open(path, encoding="utf-8", newline="\n") as f:
                f.readline()
                for line in f:
                    yield [unescape(c) for c in line.rstrip("\n").split("\t")]
        return gen()
    sys.exit(f"unknown format {fmt}")


HEX = set("0123456789abcdefABCDEF")


def hex_digits(v):
    if not isinstance(v, str):
        return None
    if v.startswith(("0x", "\\x")):
        v = v[2:]
    return v.lower() if len(v) % 2 == 0 and all(c in HEX for c in v) else None


def as_number(v):
    if isinstance(v, bool):
        return None
    if isinstance(v, (int, float)):
        return float(v)
    try:
        return float(v)
    except (TypeError, ValueError):
        return None


def as_time(v):
    if not isinstance(v, str) or len(v) < 10 or v[4:5] != "-":
        return None
    v = v.replace("T", " ", 1)
    for zone in ("+00:00", "Z", "+00"):
        if v.endswith(zone):
            return v[: -len(zone)]
    return v


BOOLS = {True: "1", False: "0", "t": "1", "f": "0", "true": "1", "false": "0", "1": "1", "0": "0"}


def same(a, b):
    if a == b:
        return True
    if a is None or b is None:
        return False
    if isinstance(a, bool) or isinstance(b, bool):
        return BOOLS.get(a) is not None and BOOLS.get(a) == BOOLS.get(b)
    if not isinstance(a, str) and not isinstance(b, str):
        return False
    if str(a) == str(b):
        return True
    x, y = as_number(a), as_number(b)
    if x is not None and y is not None:
        return x == y or abs(x - y) <= 1e-13 * max(abs(x), abs(y))
    ha, hb = hex_digits(a), hex_digits(b)
    if ha is not None and hb is not None and ha == hb:
        return True
    for text, digits in ((a, hb), (b, ha)):
        if digits is not None and isinstance(text, str) and text.encode("utf-8").hex() == digits:
            return True
    ta, tb = as_time(a), as_time(b)
    return ta is not None and ta == tb


def main():
    rows = int(sys.argv[1])
    fa, pa, fb, pb = sys.argv[2:6]
    n = 0
    a_rows, b_rows = rows_of(fa, pa), rows_of(fb, pb)
    for ra in a_rows:
        rb = next(b_rows, None)
        if rb is None:
            sys.exit(f"{pb} ends after {n} rows; {pa} has more")
        n += 1
        if len(ra) != len(rb):
            sys.exit(f"row {n}: {len(ra)} cells in {pa}, {len(rb)} in {pb}")
        for k, (x, y) in enumerate(zip(ra, rb)):
            if not same(x, y):
                sys.exit(f"row {n} cell {k + 1}: {str(x)[:80]!r} in {pa}, {str(y)[:80]!r} in {pb}")
    if next(b_rows, None) is not None:
        sys.exit(f"{pa} ends after {n} rows; {pb} has more")
    if n != rows:
        sys.exit(f"both hold {n} rows, {rows} expected")
    print(f"answers checked: {n} rows alike, cell for cell")


main()
