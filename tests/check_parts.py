#!/usr/bin/env python3
"""Checks that the parts of a test program that CTest runs side by side select,
between them, every row of every test function, so a row added to a table is
never left out of the run.

    check_parts.py PROGRAM SELECTIONS_FILE

SELECTIONS_FILE holds the parts' Qt Test selections, one a line: "function"
(every row of it) or "function:tag" (its rows with that local or global tag).
"""
import subprocess
import sys


def rows(program):
    """(function, local tag, global tag) of every row, as -datatags lists them."""
    listing = subprocess.run([program, "-datatags"], check=True, capture_output=True, text=True).stdout
    found = []
    for line in listing.splitlines():
        parts = line.split(" ", 2)
        if len(parts) < 2:
            continue
        function = parts[1]
        rest = parts[2] if len(parts) > 2 else ""
        local, global_tag = rest, ""
        if rest.startswith("__global__ "):
            local, global_tag = "", rest[len("__global__ "):]
        elif " __global__ " in rest:
            local, global_tag = rest.split(" __global__ ", 1)
        found.append((function, local, global_tag))
    return found


def main():
    program, selections_file = sys.argv[1], sys.argv[2]
    with open(selections_file, encoding="utf-8") as f:
        selections = {line.rstrip("\n") for line in f if line.strip()}
    listed = rows(program)
    if not listed:
        print(f"{program} -datatags listed no test function")
        return 1
    left_out = [
        row for row in listed
        if row[0] not in selections
        and not (row[1] and f"{row[0]}:{row[1]}" in selections)
        and not (row[2] and f"{row[0]}:{row[2]}" in selections)
    ]
    for function, local, global_tag in left_out:
        print(f"no part runs {function} {local!r} {global_tag!r}")
    return 1 if left_out else 0


if __name__ == "__main__":
    sys.exit(main())
