#!/usr/bin/env bash
# The demo: checks the bundled example files with the norvane command and its defaults, in a
# folder of its own inside the build tree (registry, text log, protocols, storage), and says
# what came out. Usage: scripts/demo.sh [build folder]
set -uo pipefail

build="$(cd "${1:-build}" && pwd)" || { echo "demo: no build folder ${1:-build}" >&2; exit 1; }
norvane="$build/bin/norvane"
examples="$build/data/examples"
[ -x "$norvane" ] || { echo "demo: $norvane is not built (run: make build)" >&2; exit 1; }

demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo"
# Everything the run writes stays in the demo folder: the class registry, Norvane.log, the
# protocols (current folder) and the storage (./norvane-storage).
export NORVANE_REGISTRY="$demo/registry"
export NORVANE_LOG_DIR="$demo"
cd "$demo"

valid="$examples/ДОХОД-2НДФЛ-7707-7707083893770701001-20070315-1.xml"
with_error="$examples/ДОХОД-2НДФЛ-7707-7707083893770701001-20070315-2.xml"
format2005="$examples/ДОХОД-2НДФЛ-7707-7707083893770701001-20060310-1.xml"
every_code="$examples/ДОХОД-2НДФЛ-7707-7707083893770701001-20080320-1.xml"
clean="$examples/ДОХОД-2НДФЛ-7707-7707083893770701001-20080314-1.xml"

section() { printf '\n=== %s\n' "$1"; }

section "The automation object (norvane info, first lines)"
"$norvane" info | sed -n '1,6p'

failures=0
run() {
    local expect="$1" what="$2"
    shift 2
    section "$what"
    echo "\$ norvane check $(for a in "$@"; do printf '%q ' "$(basename -- "$a")"; done)"
    "$norvane" check "$@"
    local rc=$?
    echo "exit status: $rc (expected $expect)"
    [ "$rc" -eq "$expect" ] || failures=$((failures + 1))
}

if [ -f "$valid" ]; then
    run 0 "A valid file: every certificate accepted" "$valid"
else
    echo "demo: the bundled example $valid is missing" >&2
    failures=$((failures + 1))
fi
[ -f "$with_error" ] && run 0 "A file with a schema error in one certificate, its other certificates those of the first file again: the first rejected for the error, the others as duplicates; the run succeeds" "$with_error"
[ -f "$format2005" ] && run 1 "A file of the 2005 format: the run ends in its fatal error" "$format2005"
[ -f "$every_code" ] && run 0 "A file whose certificates 2 to 16 each break one certificate check: only the first is accepted" "$every_code"
[ -f "$clean" ] && run 0 "300 realistic certificates that pass every check: all accepted" "$clean"

section "What the runs left in $demo"
ls -1 "$demo" | sed 's/^/  /'
if command -v sqlite3 >/dev/null 2>&1; then
    for db in "$demo"/norvane-storage/*; do
        [ -f "$db" ] || continue
        if sqlite3 "$db" 'select 1' >/dev/null 2>&1; then
            echo "  storage $(basename "$db"):"
            for t in TMP_SP TMP_SPR TMP_DV TMP_SV TMP_IV TMP_ERR; do
                n=$(sqlite3 "$db" "select count(*) from $t" 2>/dev/null) && echo "    $t: $n rows"
            done
        fi
    done
fi

section "Result"
if [ "$failures" -eq 0 ]; then
    echo "demo: every run ended as expected"
else
    echo "demo: $failures run(s) did not end as expected" >&2
    exit 1
fi
