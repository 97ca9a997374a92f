#!/usr/bin/env bash
# The demo: registers the build, checks the bundled example files with the norvane command and
# its embedded defaults (bundled schema, configuration, sample books and KLADR; the SQLite storage
# in ./norvane-storage, the protocols in the current folder), prints each file's summary and
# errors, and ends with where the results are and a ready sqlite3 command.
# Usage: scripts/demo.sh [build folder]   (run from the folder the results are to go to)
set -uo pipefail

build="$(cd "${1:-build}" && pwd)" || { echo "demo: no build folder ${1:-build}" >&2; exit 1; }
norvane="$build/bin/norvane"
examples="$build/data/examples"
[ -x "$norvane" ] || { echo "demo: $norvane is not built (run: make build)" >&2; exit 1; }

here="$(pwd)"
storage="$here/norvane-storage"
marker="$storage/.norvane-demo"
# A storage of the user's own is never touched; the demo's own from an earlier demo is started
# afresh, so that its files are not all found again as duplicates.
if [ -e "$storage" ] && [ ! -e "$marker" ]; then
    echo "demo: $storage exists and was not made by the demo; run the demo from another folder" >&2
    echo "      or move that storage away" >&2
    exit 1
fi
rm -rf "$storage"
mkdir -p "$storage" && touch "$marker"

section() { printf '\n=== %s\n' "$1"; }

section "Registering the build (norvane register)"
"$norvane" register || exit 1

valid="$examples/ДОХОД-2НДФЛ-7707-7707083893770701001-20070315-1.xml"
individual="$examples/ДОХОД-2НДФЛ-5001-500100732259-20070320-1.xml"
with_error="$examples/ДОХОД-2НДФЛ-7707-7707083893770701001-20070315-2.xml"
every_code="$examples/ДОХОД-2НДФЛ-7707-7707083893770701001-20080320-1.xml"
no_agent="$examples/ДОХОД-2НДФЛ-7707-7707083893770701001-20080320-2.xml"
clean="$examples/ДОХОД-2НДФЛ-7707-7707083893770701001-20080314-1.xml"
format2005="$examples/ДОХОД-2НДФЛ-7707-7707083893770701001-20060310-1.xml"

failures=0
protocols=()
run() {
    local expect="$1" what="$2" file="$3"
    section "$what"
    if [ ! -f "$file" ]; then
        echo "demo: the bundled example $file is missing" >&2
        failures=$((failures + 1))
        return
    fi
    echo "\$ norvane check $(basename -- "$file")"
    "$norvane" check "$file"
    local rc=$?
    echo "exit status: $rc (expected $expect)"
    [ "$rc" -eq "$expect" ] || failures=$((failures + 1))
    protocols+=("$here/PROT_$(basename -- "$file")")
}

run 0 "A valid file of an organisation: its three certificates accepted" "$valid"
run 0 "A valid file of an individual entrepreneur: its two certificates accepted" "$individual"
run 0 "A schema error in the only certificate, which is also the first certificate of the first file: not accepted (45), and found stored (49)" "$with_error"
run 0 "Certificates 2 to 16 each break one certificate check: only the first is accepted" "$every_code"
run 0 "A certificate whose tax agent has no INN" "$no_agent"
run 0 "300 realistic certificates that pass every check: all accepted" "$clean"
run 1 "A file of the 2005 format: the run ends in its fatal error (exit status 1)" "$format2005"

section "Where the results are"
echo "Protocols (windows-1251 XML, one per file):"
for p in "${protocols[@]}"; do [ -f "$p" ] && echo "  $p"; done
echo "Storage (SQLite): $storage/norvane.sqlite"
echo "The stored certificates:"
query='SELECT s.nv_run AS run, f."ИдФайл" AS file, s.NumDoc, s."НомСпр", s."Фамилия", s."Имя", s."СГДСумм" FROM TMP_SPR s JOIN TMP_SP f ON f.nv_run = s.nv_run JOIN nv_runs r ON r.id = s.nv_run WHERE r.committed = 1 ORDER BY s.nv_run, s.NumDoc LIMIT 20;'
echo "  sqlite3 -header -column $storage/norvane.sqlite '$query'"
if command -v sqlite3 >/dev/null 2>&1; then
    for t in TMP_SP TMP_SPR TMP_DV TMP_SV TMP_IV TMP_ERR; do
        n=$(sqlite3 "$storage/norvane.sqlite" "select count(*) from $t" 2>/dev/null) && echo "  $t: $n rows"
    done
fi

section "Result"
if [ "$failures" -eq 0 ]; then
    echo "demo: every run ended as expected"
else
    echo "demo: $failures run(s) did not end as expected" >&2
    exit 1
fi
