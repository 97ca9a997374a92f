#!/usr/bin/env python3
"""Packs small tables into seeds of the dbf fuzz target.

    make_seeds.py BOOKS_DIR SEEDS_DIR

A seed is one byte of options, then the table and its .cdx, each as a 4-byte little-endian length
and its bytes, then the memo file (see DbfFuzzer.cpp). From the bundled books in BOOKS_DIR
(build/data/books) it packs the small ones as they are, SPDUL unmarked in CP866 and in
windows-1251 and in UTF-8, and tables with memo fields in the three memo formats written by
python3-dbf when it is installed (/usr/bin/python3 on Debian).
"""
import os
import struct
import subprocess
import sys
import tempfile


def pack(options, table, cdx=b"", memo=b""):
    return bytes([options]) + struct.pack("<I", len(table)) + table + struct.pack("<I", len(cdx)) + cdx + memo


def recode_records(table, frm, to):
    header = struct.unpack_from("<H", table, 8)[0]
    body = table[header:].decode(frm).encode(to, errors="replace")
    return table[:29] + b"\x00" + table[30:header] + body


def main():
    books, seeds = sys.argv[1], sys.argv[2]
    os.makedirs(seeds, exist_ok=True)

    def read(name):
        with open(os.path.join(books, name), "rb") as f:
            return f.read()

    def write(name, data):
        with open(os.path.join(seeds, name), "wb") as f:
            f.write(data)

    for book in ["SPDUL", "SOUN1", "OSHIBKI", "DOXVICH", "OKATO"]:
        write(book.lower(), pack(4, read(book + ".DBF"), read(book + ".cdx")))
    spdul = read("SPDUL.DBF")
    write("spdul_unmarked_866", pack(0, spdul[:29] + b"\x00" + spdul[30:], read("SPDUL.cdx")))
    write("spdul_unmarked_1251", pack(4, recode_records(spdul, "cp866", "cp1251")))
    write("spdul_unmarked_utf8", pack(2, recode_records(spdul, "cp866", "utf-8")[:4000]))

    with tempfile.TemporaryDirectory() as tmp:
        script = """
import dbf, sys
for typ in ['db3', 'fp', 'vfp']:
    t = dbf.Table(sys.argv[1] + '/' + typ, 'KOD C(4); NAIM C(20); SUMMA N(10,2); DATAK D; NOTE M',
                  dbf_type=typ, codepage='cp866')
    t.open(dbf.READ_WRITE)
    t.append(('0001', 'Иванов', 12.5, dbf.Date(2006, 3, 5), 'Примечание'))
    t.append(('0002', '', 0, None, ''))
    t.append(('0003', 'Петров', -3, None, 'x' * 600))
    t.close()
"""
        if subprocess.call(["/usr/bin/python3", "-c", script, tmp]) != 0:
            print("python3-dbf is missing: no memo seeds", file=sys.stderr)
            return
        for typ, ext, options in [("db3", ".dbt", 1 | 4), ("fp", ".fpt", 4), ("vfp", ".fpt", 4)]:
            with open(os.path.join(tmp, typ + ".dbf"), "rb") as f:
                table = f.read()
            with open(os.path.join(tmp, typ + ext), "rb") as f:
                memo = f.read()
            write("memo_" + typ, pack(options, table, b"", memo))


if __name__ == "__main__":
    main()
