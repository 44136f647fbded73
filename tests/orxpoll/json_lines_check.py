#!/usr/bin/env python3
"""Reads every JSON line orxpoll prints with Python's own json.loads, as a
plant's script does, from sub-commands that need no PLC: describe, check,
a failed open, and stations on a file whose comments are written in a
Windows ANSI code page, in UTF-8 and with control codes.

Usage: json_lines_check.py PROGRAM... (orxpoll, or the emulator and
orxpoll.exe). Exits 0 when every line parses and says what it should."""

import json
import os
import subprocess
import sys
import tempfile

program = sys.argv[1:]


def lines_of(*args, folder):
    done = subprocess.run(program + list(args), cwd=folder, capture_output=True, timeout=60)
    if not done.stdout.strip():
        sys.exit(f"{args}: no output (status {done.returncode}): {done.stderr!r}")
    parsed = []
    for raw in done.stdout.splitlines():
        try:
            raw.decode("ascii")
            parsed.append(json.loads(raw))
        except ValueError as failure:
            sys.exit(f"{args}: {failure}: {raw!r}")
    return parsed


with tempfile.TemporaryDirectory() as folder:
    with open(os.path.join(folder, "plant.int"), "wb") as file:
        file.write(b"08=127.0.0.8 Stra\xdfe Nord\n09=127.0.0.9 Stra\xc3\x9fe\n10=127.0.0.10\x01\"\\\n")
    with open(os.path.join(folder, "empty.int"), "wb"):
        pass
    lines_of("describe", "--json", folder=folder)
    lines_of("check", "--json", "01V00001", "01W00001", folder=folder)
    opened = lines_of("read", "01V00001", "--json", "--all-stations", "--stations", "empty.int", folder=folder)
    assert opened[0]["cause"] == "no_valid_station", opened
    stations = lines_of("stations", "--json", "plant.int", folder=folder)
    by_line = {each["line"]: each for each in stations if "line" in each}
    # The ANSI byte 0xDF as its Latin-1 letter, so that encoding as Latin-1
    # gives the plant's bytes back; the UTF-8 line as it was written.
    assert "Stra\u00dfe Nord" in by_line[1]["warnings"][0], by_line[1]
    assert "Stra\u00dfe Nord".encode("latin-1") in by_line[1]["warnings"][0].encode("latin-1")
    assert any("Stra\u00dfe'" in warning for warning in by_line[2]["warnings"]), by_line[2]
    assert by_line[3]["text"] == '10=127.0.0.10\\x01"\\', by_line[3]
    summary = stations[-1]
    assert summary["lineCount"] == 3 and summary["stations"] == [8, 9, 10], summary
print("every line parsed")
