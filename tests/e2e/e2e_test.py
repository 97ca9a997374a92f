#!/usr/bin/env python3
"""The built norvane command as a user runs it, end to end: every bundled example file's summary,
status, protocol and storage rows; several files into one storage; a rerun finding every
certificate again; the demo; an installed tree and the Debian package.

Usage: e2e_test.py BUILD_DIR SOURCE_DIR [unittest arguments]. Each case runs the command in a
folder of its own with its own class registry, under LC_ALL=C, as most servers run."""
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

BUILD = SOURCE = ""
EXAMPLES = ""
PREFIX = "ДОХОД-2НДФЛ-7707-7707083893770701001-"
RUSSIAN_DATE = re.compile(r"\d{2}\.\d{2}\.\d{4}$")

# Each example: ParseFile's result, ПрОбр, (processed, with errors, accepted), income, the error
# records (certificate, code) in protocol order, the storage's rows per table and its nv_runs row
# (committed, fatal, status). The clean file's sums come from its generator and are not fixed here.
EXAMPLES_EXPECTED = {
    PREFIX + "20070315-1.xml": (True, "01", (3, 0, 3), 255000, [],
                                {"TMP_SPR": 3, "TMP_DV": 9, "TMP_SV": 2, "TMP_IV": 1, "TMP_ERR": 0},
                                (1, 0, "01")),
    "ДОХОД-2НДФЛ-5001-500100732259-20070320-1.xml": (
        True, "01", (2, 0, 2), 40000, [],
        {"TMP_SPR": 2, "TMP_DV": 3, "TMP_SV": 1, "TMP_IV": 0, "TMP_ERR": 0}, (1, 0, "01")),
    PREFIX + "20070315-2.xml": (True, "02", (1, 1, 0), 0, [(1, 45)],
                                {"TMP_SPR": 0, "TMP_DV": 0, "TMP_ERR": 1}, (1, 0, "02")),
    PREFIX + "20070315-3.xml": (True, "02", (1, 1, 0), 0, [(1, 48)],
                                {"TMP_SPR": 0, "TMP_ERR": 1}, (1, 0, "02")),
    PREFIX + "20070315-4.xml": (True, "02", (1, 1, 0), 0, [(1, 41)],
                                {"TMP_SPR": 0, "TMP_ERR": 1}, (1, 0, "02")),
    PREFIX + "20070315-5.xml": (True, "02", (1, 1, 0), 0, [(1, 43)],
                                {"TMP_SPR": 0, "TMP_ERR": 1}, (1, 0, "02")),
    PREFIX + "20080320-1.xml": (
        True, "03", (16, 15, 1), 75000,
        [(2, 50), (3, 51), (4, 31), (5, 38), (6, 39), (7, 40), (8, 45), (8, 52), (9, 45),
         (9, 53), (10, 57), (11, 58), (12, 59), (13, 60), (14, 20), (15, 21), (16, 22)],
        {"TMP_SPR": 1, "TMP_DV": 3, "TMP_SV": 0, "TMP_ERR": 17}, (1, 0, "03")),
    PREFIX + "20080320-2.xml": (True, "02", (1, 1, 0), 0, [(1, 45), (1, 46)],
                                {"TMP_SPR": 0, "TMP_ERR": 2}, (1, 0, "02")),
    PREFIX + "20080314-1.xml": (True, "01", (300, 0, 300), None, [],
                                {"TMP_SPR": 300, "TMP_ERR": 0}, (1, 0, "01")),
    # The 2005 layout: the run's fatal error, code 47 at file level; the run still commits its
    # file record and the error, marked fatal.
    PREFIX + "20060310-1.xml": (False, "02", (0, 0, 0), 0, [(0, 47)],
                                {"TMP_SP": 1, "TMP_SPR": 0, "TMP_ERR": 1}, (1, 1, "02")),
}


class Folder:
    """A working folder with its own registry and log folder, removed afterwards."""

    def __init__(self, case):
        self.path = tempfile.mkdtemp(prefix="norvane-e2e-")
        case.addCleanup(shutil.rmtree, self.path, True)
        self.env = dict(os.environ, LC_ALL="C", NORVANE_REGISTRY=self.file("registry"),
                        NORVANE_LOG_DIR=self.path)
        self.env.pop("LANG", None)

    def file(self, *parts):
        return os.path.join(self.path, *parts)

    def run(self, program, *args, timeout=300, **env):
        return subprocess.run([program, *args], cwd=self.path, env=dict(self.env, **env),
                              capture_output=True, text=True, timeout=timeout)

    def check(self, *args, program=None, **env):
        return self.run(program or os.path.join(BUILD, "bin", "norvane"), "check", *args, **env)


def example(name):
    return os.path.join(EXAMPLES, name)


def json_lines(out):
    return [json.loads(line) for line in out.splitlines() if line.startswith("{")]


def protocol(path):
    """The protocol's head values, its error records (certificate, code, type) and its footer."""
    with open(path, "rb") as f:
        raw = f.read()
    root = ET.fromstring(raw)
    head = {e.tag: (e.text or "").strip() for e in root.find("ОбщСвПрот")}
    records = []
    for doc in root.iter("СвОшДок"):
        for e in doc.iter("СвПоОшибке"):
            records.append((int(doc.findtext("ИдДок")), int(e.findtext("КодОшибки")),
                            e.findtext("ТипОшибки").strip()))
    return head, records, raw.rstrip().endswith("</PROT_OBR_Тест2006>".encode("cp1251"))


def rows(db, table):
    with sqlite3.connect(db) as c:
        return c.execute(f'SELECT count(*) FROM "{table}"').fetchone()[0]


class Examples(unittest.TestCase):
    def test_every_example_file(self):
        names = sorted(n for n in os.listdir(EXAMPLES) if n.endswith(".xml"))
        self.assertEqual(sorted(EXAMPLES_EXPECTED), names, "every example has its expectation")
        for name, (ok, status, counts, income, errors, tables, run) in EXAMPLES_EXPECTED.items():
            with self.subTest(name):
                w = Folder(self)
                r = w.check("--json", example(name))
                self.assertEqual(r.returncode, 0 if ok else 1, r.stdout + r.stderr)
                [j] = json_lines(r.stdout)
                self.assertEqual(j["result"], ok)
                self.assertEqual(j["status"], status)
                c = j["counts"]
                self.assertEqual((c["processed"], c["withErrors"], c["accepted"]), counts)
                if income is not None:
                    self.assertEqual(j["sums"]["income"], income)
                self.assertEqual([(e["certificate"], e["code"]) for e in j["errors"]], errors)

                # The protocol says the same, under the C locale with a Russian date.
                head, records, finished = protocol(w.file("PROT_" + name))
                self.assertTrue(finished)
                self.assertEqual(head["ИмяОбрабФайла"], name)
                self.assertRegex(head["ДатаПрием"], RUSSIAN_DATE)
                self.assertEqual(head["ПрОбр"], status)
                self.assertEqual(int(head["КолДокПрин"]), counts[2])
                self.assertEqual([(d, k) for d, k, _ in records], errors)
                self.assertEqual({t for _, _, t in records}, {"1"} if not ok else
                                 ({"2"} if errors else set()))

                db = w.file("norvane-storage", "norvane.sqlite")
                for table, n in tables.items():
                    self.assertEqual(rows(db, table), n, table)
                with sqlite3.connect(db) as con:
                    self.assertEqual(con.execute(
                        "SELECT committed, fatal, status FROM nv_runs").fetchall(), [run])
                    stored = con.execute('SELECT NumDoc, "КодОшибки" FROM TMP_ERR '
                                         "ORDER BY rowid").fetchall()
                    self.assertEqual([(int(d), int(k)) for d, k in stored], errors)
                    self.assertEqual(rows(db, "nv_certificates"), counts[2])

    def test_several_files_into_one_storage(self):
        w = Folder(self)
        names = [PREFIX + "20070315-1.xml", "ДОХОД-2НДФЛ-5001-500100732259-20070320-1.xml",
                 PREFIX + "20070315-3.xml", PREFIX + "20080320-1.xml"]
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                shutil.rmtree(w.file("norvane-storage"), True)
                r = w.check("--json", "-j", jobs, *[example(n) for n in names])
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                results = json_lines(r.stdout)
                self.assertEqual([j["fileName"] for j in results], names)
                self.assertEqual([j["counts"]["accepted"] for j in results], [3, 2, 0, 1])
                db = w.file("norvane-storage", "norvane.sqlite")
                with sqlite3.connect(db) as con:
                    self.assertEqual(con.execute(
                        "SELECT count(*), sum(committed) FROM nv_runs").fetchone(), (4, 4))
                    per_run = con.execute(
                        'SELECT f."ИдФайл", count(s.NumDoc) FROM TMP_SP f LEFT JOIN TMP_SPR s '
                        "ON s.nv_run = f.nv_run GROUP BY f.nv_run ORDER BY f.\"ИдФайл\"").fetchall()
                self.assertEqual(per_run, sorted((n[:-4], a) for n, a in zip(names, [3, 2, 0, 1])))

    def test_a_rerun_finds_every_certificate_stored(self):
        w = Folder(self)
        name = PREFIX + "20070315-1.xml"
        first = json_lines(w.check("--json", example(name)).stdout)[0]
        self.assertEqual(first["counts"]["accepted"], 3)
        r = w.check("--json", example(name))
        self.assertEqual(r.returncode, 0, r.stderr)
        [again] = json_lines(r.stdout)
        self.assertEqual(again["status"], "02")
        self.assertEqual(again["counts"]["accepted"], 0)
        self.assertEqual([(e["certificate"], e["code"]) for e in again["errors"]],
                         [(1, 49), (2, 49), (3, 49)])
        db = w.file("norvane-storage", "norvane.sqlite")
        self.assertEqual(rows(db, "TMP_SPR"), 3)  # the first run's, nothing of the rerun
        self.assertEqual(rows(db, "nv_certificates"), 3)

    def test_the_listing_reads_as_the_protocol(self):
        w = Folder(self)
        r = w.check("--no-storage", example(PREFIX + "20080320-2.xml"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("справка 1 (№ 1 от 20.03.2008): ошибка, код 46: Отсутствуют данные о "
                      "налоговом агенте", r.stdout)
        self.assertIn("из поставки", r.stderr)  # the sample books are said to be samples


class Docs(unittest.TestCase):
    def test_readme_error_codes_are_the_error_books(self):
        r = subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "error_codes.py"),
                            "--check"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_readme_names_every_option_of_every_command(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        w = Folder(self)
        norvane = os.path.join(BUILD, "bin", "norvane")
        for command in ("check", "index-books", "index-kladr", "convert-kladr", "register",
                        "unregister", "info"):
            self.assertIn("norvane " + command, readme)
            helptext = w.run(norvane, command, "--help").stdout
            for option in set(re.findall(r"^\s+(-j|--[a-z-]+)", helptext, re.M)):
                self.assertIn("`" + option, readme, command)


class Demo(unittest.TestCase):
    def test_demo_in_a_fresh_folder(self):
        w = Folder(self)
        r = w.run("bash", os.path.join(SOURCE, "scripts", "demo.sh"), BUILD)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("demo: every run ended as expected", r.stdout)
        self.assertIn("код 51: Год дохода отличается", r.stdout)
        self.assertTrue(os.path.isfile(w.file("PROT_" + PREFIX + "20070315-1.xml")))
        # The printed sqlite3 command works as printed.
        m = re.search(r"^  (sqlite3 .*)$", r.stdout, re.M)
        self.assertTrue(m, r.stdout)
        shown = w.run("bash", "-c", m.group(1))
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn("Иванов", shown.stdout)
        # Run again: the demo's own storage starts afresh, so its files end as they did.
        again = w.run("bash", os.path.join(SOURCE, "scripts", "demo.sh"), BUILD)
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        status = re.compile(r"^  (?:Статус|Справок|Записей).*$", re.M)
        self.assertEqual(status.findall(again.stdout), status.findall(r.stdout))
        # A storage that the demo did not make is left alone.
        os.remove(w.file("norvane-storage", ".norvane-demo"))
        refused = w.run("bash", os.path.join(SOURCE, "scripts", "demo.sh"), BUILD)
        self.assertNotEqual(refused.returncode, 0)
        self.assertTrue(os.path.isfile(w.file("norvane-storage", "norvane.sqlite")))


class Host(unittest.TestCase):
    def test_the_example_host_in_c_checks_a_file(self):
        w = Folder(self)
        norvane = os.path.join(BUILD, "bin", "norvane")
        host = os.path.join(BUILD, "bin", "norvane-host")
        # Not registered yet: the host says what to do.
        r = w.run(host, example(PREFIX + "20070315-1.xml"), os.path.join(BUILD, "data"))
        self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
        self.assertIn("norvane register", r.stderr)
        self.assertEqual(w.run(norvane, "register").returncode, 0)
        for name, status, accepted in ((PREFIX + "20070315-1.xml", 0, 3),
                                       (PREFIX + "20060310-1.xml", 1, 0)):
            with self.subTest(name):
                r = w.run(host, example(name), os.path.join(BUILD, "data"))
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertIn("ParseFile: " + ("true" if status == 0 else "false"), r.stdout)
                head, _, finished = protocol(w.file("PROT_" + name))
                self.assertTrue(finished)
                self.assertEqual(int(head["КолДокПрин"]), accepted)
        self.assertEqual(rows(w.file("norvane-storage", "norvane.sqlite"), "TMP_SPR"), 3)


class Installed(unittest.TestCase):
    def checks_an_example(self, w, program, share):
        r = w.check("--json", example(PREFIX + "20070315-1.xml"), program=program)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        [j] = json_lines(r.stdout)
        self.assertEqual((j["status"], j["counts"]["accepted"]), ("01", 3))
        self.assertIn(share, r.stderr)  # its own bundled data, not the build's
        with open(w.file("registry")) as f:
            self.assertIn(os.path.dirname(os.path.dirname(program)) + "/lib/libnorvane.so",
                          f.read())

    def test_install_into_a_prefix(self):
        w = Folder(self)
        prefix = w.file("prefix")
        r = w.run("cmake", "--install", BUILD, "--prefix", prefix)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for f in ("bin/norvane", "lib/libnorvane.so", "lib/libbrackwell.so", "lib/libtarnwick.so",
                  "lib/libnvplatform.so", "share/norvane/config/Norvane.INI",
                  "share/norvane/schema/NDFL2.xsd", "share/norvane/books/OSHIBKI.DBF",
                  "share/norvane/books/OSHIBKI.cdx", "share/norvane/kladr/KLADR.DBF"):
            self.assertTrue(os.path.isfile(os.path.join(prefix, f)), f)
        self.checks_an_example(w, os.path.join(prefix, "bin", "norvane"),
                               os.path.join(prefix, "share", "norvane"))
        # Without a log folder of its own an installed command writes its log into the user's
        # state folder, never beside itself among the system's programs.
        state = w.file("state")
        w.env.pop("NORVANE_LOG_DIR")
        r = w.check(example(PREFIX + "20060310-1.xml"), program=os.path.join(prefix, "bin", "norvane"),
                    XDG_STATE_HOME=state)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertFalse(os.path.exists(os.path.join(prefix, "bin", "Norvane.log")))
        with open(os.path.join(state, "norvane", "Norvane.log"), encoding="cp1251") as f:
            self.assertIn("Формат файла за 2005 не обрабатывается", f.read())

    def test_debian_package(self):
        w = Folder(self)
        r = w.run("cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                  "-B", w.file("out"), LC_ALL="C.UTF-8")  # as make package runs it
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        [deb] = [f for f in os.listdir(w.file("out")) if f.endswith(".deb")]
        self.assertRegex(deb, r"^norvane_[0-9.]+_[a-z0-9]+\.deb$")
        deb = w.file("out", deb)
        depends = w.run("dpkg-deb", "-f", deb, "Depends").stdout
        for p in ("libxml2", "libsqlite3-0", "libpq5"):
            self.assertRegex(depends, r"(^|, )" + p + r"($|[ ,])", depends)
        listing = w.run("dpkg-deb", "-c", deb).stdout
        for f in ("./usr/bin/norvane", "./usr/lib/libnorvane.so", "./usr/lib/libtarnwick.so",
                  "./usr/share/norvane/schema/NDFL2.xsd", "./usr/share/norvane/books/SPDUL.DBF"):
            self.assertIn(f, listing)
        # Unpacked anywhere, the package's tree checks a file on its own.
        root = w.file("root")
        self.assertEqual(w.run("dpkg-deb", "-x", deb, root).returncode, 0)
        self.checks_an_example(w, os.path.join(root, "usr", "bin", "norvane"),
                               os.path.join(root, "usr", "share", "norvane"))


if __name__ == "__main__":
    BUILD, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    EXAMPLES = os.path.join(BUILD, "data", "examples")
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
