#!/usr/bin/env python3
"""The README's table of error codes, made from the bundled error book (data/books/oshibki.csv),
so that the codes, texts and kinds are written once.

  scripts/error_codes.py            prints the table
  scripts/error_codes.py --update   rewrites the table in README.md between its two markers
  scripts/error_codes.py --check    fails when README.md's table is not the book's (a test runs it)
"""
import csv
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOOK = os.path.join(ROOT, "data", "books", "oshibki.csv")
README = os.path.join(ROOT, "README.md")
BEGIN = "<!-- error codes: made by scripts/error_codes.py from data/books/oshibki.csv -->"
END = "<!-- end of error codes -->"

KINDS = {"О": "error", "П": "warning", "Ф": "fatal"}
SOURCES = {
    "адрес": "address check (KLADR)",
    "компонент": "certificate and book checks",
    "проверка": "single-requisite checks",
    "схема": "schema",
    "хранилище": "storage (duplicates)",
}


def table(book=BOOK):
    with open(book, encoding="utf-8") as f:
        lines = [line for line in f if not line.startswith("#")]
    rows = list(csv.reader(lines))
    header = [h.split(":")[0] for h in rows[0]]
    out = ["| code | text | kind | raised by |", "|---|---|---|---|"]
    for r in rows[1:]:
        if not r:
            continue
        e = dict(zip(header, r))
        out.append("| {} | {} | {} | {} |".format(
            int(e["KOD"]), e["NAIM"].replace("|", "\\|"), KINDS.get(e["TERR"], e["TERR"]),
            SOURCES.get(e["ISTOCH"], e["ISTOCH"])))
    return "\n".join(out) + "\n"


def replaced(text, new_table):
    if BEGIN not in text or END not in text:
        raise SystemExit("error_codes.py: README.md lacks the markers " + BEGIN + " ... " + END)
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    return head + BEGIN + "\n" + new_table + END + tail


def main(args):
    if not args:
        sys.stdout.write(table())
        return 0
    with open(README, encoding="utf-8") as f:
        text = f.read()
    new = replaced(text, table())
    if args[0] == "--update":
        if new != text:
            with open(README, "w", encoding="utf-8") as f:
                f.write(new)
        return 0
    if args[0] == "--check":
        if new != text:
            sys.stderr.write("README.md's error codes differ from data/books/oshibki.csv: "
                             "run scripts/error_codes.py --update\n")
            return 1
        return 0
    raise SystemExit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
