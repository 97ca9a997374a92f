#!/usr/bin/env bash
# End-to-end benchmarks through the norvane command (`make bench`, over a Release build, with
# a private PostgreSQL server for them, scripts/pgtest.sh):
#   - a full check against schema validation alone (bench/speed.py): xmllint --stream and
#     norvane check with everything on, on the same files of NV_BENCH_SPEED_SIZES certificates
#     (default 10000,100000,1000000), realistic and with a fault in every certificate;
#   - reading and validating a generated file with and without storage (best of NV_BENCH_RUNS
#     runs each): times, the storing overhead as a ratio, and the peak resident memory;
#   - the address parser on a generated full-size KLADR, and what the address check adds to a run;
#   - the library benchmarks that the build produced (build/bin/*_bench*, bench programs);
#   - the hostile files of bench/hostile.py, each at its scale and twice that;
#   - many files at once (-j) into SQLite and PostgreSQL, and one large file into each.
# Sizes: NV_BENCH_CERTS certificates (default 200000; the memory check in the reading work
# used 1000000). Files are generated in a temporary folder and removed afterwards.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin="$root/$build/bin"
certs=${NV_BENCH_CERTS:-200000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NORVANE_REGISTRY="$work/registry"

# Runs the command and prints "<seconds> <peak KiB>" of it.
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
t = time.monotonic()
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
elapsed = time.monotonic() - t
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print(f"{elapsed:.2f} {peak} {r.returncode}")
PY
}

"$bin/norvane" register >/dev/null

# NV_BENCH_SCALE_ONLY=1 measures the scale-out part below alone.
if [ -z "${NV_BENCH_SCALE_ONLY:-}" ]; then
echo "== a full check against xmllint --stream (bench/speed.py)"
python3 "$here/speed.py" "$build" --work "$work/speed"
rm -rf "$work/speed"

echo "generating $certs certificates..."
python3 "$here/gen_ndfl.py" "$certs" "$work/big.xml"
echo "file: $(du -h "$work/big.xml" | cut -f1)"


# Reading with and without storage, NV_BENCH_RUNS times each (default 3), alternating; each
# gets a fresh storage. The best run of each is compared: on a shared machine the others carry
# other programs' time, which says nothing of ours.
runs=${NV_BENCH_RUNS:-3}
best() { python3 -c "import sys; print(min(float(x) for x in sys.argv[1:]))" "$@"; }
reads=() stores=()
for ((i = 1; i <= runs; i++)); do
  rm -rf "$work/st" "$work/p1" "$work/p2"
  read -r t m_read rc1 < <(measure "$bin/norvane" check --no-storage --protocol-dir "$work/p1" "$work/big.xml")
  reads+=("$t")
  read -r t m_store rc2 < <(measure "$bin/norvane" check --storage "$work/st" --protocol-dir "$work/p2" "$work/big.xml")
  stores+=("$t")
done
t_read=$(best "${reads[@]}")
t_store=$(best "${stores[@]}")
printf 'read only      : %8.2f s  peak %7d KiB  exit %s  (best of %s: %s)\n' "$t_read" "$m_read" "$rc1" "$runs" "${reads[*]}"
printf 'read and store : %8.2f s  peak %7d KiB  exit %s  (best of %s: %s)\n' "$t_store" "$m_store" "$rc2" "$runs" "${stores[*]}"
python3 -c "import sys; r=float(sys.argv[2])/float(sys.argv[1]); print(f'storing adds {100*(r-1):.1f}% (ratio {r:.3f}; target at most 30%)')" "$t_read" "$t_store"

if command -v xmllint >/dev/null; then
  read -r t_lint m_lint rc3 < <(measure xmllint --noout --stream --schema "$root/$build/data/schema/NDFL2.xsd" "$work/big.xml")
  printf 'xmllint stream : %8.2f s  peak %7d KiB  (reference)\n' "$t_lint" "$m_lint"
  python3 -c "import sys; print(f'reading vs xmllint: {float(sys.argv[1])/float(sys.argv[2]):.2f}x')" "$t_read" "$t_lint"
fi

# The address parser on a full-size synthetic KLADR (3.3 million rows, bench/KladrSynth.*):
# kladr_parse prints the index build, the open time and addresses per second; then the same
# NV_BENCH_ADDR_CERTS certificates (default 100000) are checked with and without their АдрМЖРФ
# against it, best of NV_BENCH_RUNS each: what the address check adds to a full run.
if [ -x "$bin/kladr_generate" ] && [ -x "$bin/kladr_parse" ]; then
  echo "== kladr"
  nice "$bin/kladr_generate" "$work/kladr" "$work/addresses.tsv" 200000
  nice "$bin/kladr_parse" "$work/kladr" "$work/addresses.tsv" | tee "$work/kladr_parse.txt"
  rate=$(awk '/^adrparse/ {print $3}' "$work/kladr_parse.txt")
  acerts=${NV_BENCH_ADDR_CERTS:-100000}
  python3 "$here/gen_ndfl.py" "$acerts" "$work/addr.xml" --addresses "$work/addresses.tsv"
  python3 "$here/gen_ndfl.py" "$acerts" "$work/noaddr.xml" --no-address
  # Wall time and the CPU time of the run (user and system): on a shared machine the CPU time
  # moves far less with other programs' load, and the difference is what the address check costs.
  measure_cpu() {
    python3 - "$@" <<'PY'
import resource, subprocess, sys, time
t = time.monotonic()
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
elapsed = time.monotonic() - t
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{elapsed:.2f} {u.ru_utime + u.ru_stime:.2f} {r.returncode}")
PY
  }
  walls_without=() cpus_without=() walls_with=() cpus_with=()
  for ((i = 1; i <= runs; i++)); do
    rm -rf "$work/st1" "$work/st2" "$work/p3" "$work/p4"
    read -r t c rc4 < <(measure_cpu "$bin/norvane" check --kladr "$work/kladr" --storage "$work/st1" --protocol-dir "$work/p3" "$work/noaddr.xml")
    walls_without+=("$t") cpus_without+=("$c")
    read -r t c rc5 < <(measure_cpu "$bin/norvane" check --kladr "$work/kladr" --storage "$work/st2" --protocol-dir "$work/p4" "$work/addr.xml")
    walls_with+=("$t") cpus_with+=("$c")
  done
  w0=$(best "${walls_without[@]}") c0=$(best "${cpus_without[@]}")
  w1=$(best "${walls_with[@]}") c1=$(best "${cpus_with[@]}")
  printf 'no addresses   : %8.2f s  cpu %8.2f s  exit %s  (%s certificates, best of %s: wall %s; cpu %s)\n' "$w0" "$c0" "$rc4" "$acerts" "$runs" "${walls_without[*]}" "${cpus_without[*]}"
  printf 'with addresses : %8.2f s  cpu %8.2f s  exit %s  (best of %s: wall %s; cpu %s)\n' "$w1" "$c1" "$rc5" "$runs" "${walls_with[*]}" "${cpus_with[*]}"
  # The difference holds reading, validating and storing the address elements too; the parser's
  # own share follows from its rate above.
  python3 -c "import sys; w0,w1,c0,c1=map(float,sys.argv[1:5]); n=int(sys.argv[5]); r=float(sys.argv[6]); print(f'addresses add {c1-c0:.2f} s of CPU to the run ({100*(c1/c0-1):.1f}%, {1e6*(c1-c0)/n:.1f} us per certificate; wall {w1-w0:+.2f} s), of which the KLADR check through the parser about {n/r:.2f} s ({1e6/r:.1f} us per address)')" "$w0" "$w1" "$c0" "$c1" "$acerts" "${rate:-1}"
  rm -rf "$work/kladr" "$work/st1" "$work/st2"
fi

for b in "$bin"/*_bench "$bin"/dbf_index_search "$bin"/read_memory; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" || true
done

# The hostile files: each at its scale and twice that; doubling may at most double the time.
echo "== hostile files (bench/hostile_bench.py)"
python3 "$here/hostile_bench.py" "$build" || true
fi

# ---- Scale-out: many files at once into one storage ----------------------------------------------
# NV_BENCH_SCALE_FILES files (default 8) of NV_BENCH_SCALE_CERTS certificates (default 50000),
# each of another income year (so that no file repeats another's certificates), checked with
# -j 1 and with -j N (N = files, at most the cores), into SQLite and into PostgreSQL; then one
# file of NV_BENCH_PG_CERTS certificates (default 100000) into each. PostgreSQL is the private
# server `make bench` starts (NV_TEST_PG_URI, fsync on); without it that half is left out.
scale_files=${NV_BENCH_SCALE_FILES:-8}
scale_certs=${NV_BENCH_SCALE_CERTS:-50000}
pg_certs=${NV_BENCH_PG_CERTS:-100000}
cores=$(nproc)
jobs=$((scale_files < cores ? scale_files : cores))
echo "== scale-out: $scale_files files of $scale_certs certificates, -j 1 and -j $jobs ($cores cores)"
files=()
for ((k = 0; k < scale_files; k++)); do
  python3 "$here/gen_ndfl.py" "$scale_certs" "$work/scale$k.xml" --year $((2006 + k))
  files+=("$work/scale$k.xml")
done
python3 "$here/gen_ndfl.py" "$pg_certs" "$work/one.xml"

# A fresh storage of the kind asked for: a folder, or a new database on the server.
storage() {
  if [ "$1" = sqlite ]; then
    rm -rf "$work/st-scale"
    echo "$work/st-scale"
  else
    local db="nv_bench_$(date +%s%N)"
    psql -X -q "$NV_TEST_PG_URI" -c "CREATE DATABASE $db" >/dev/null
    echo "${NV_TEST_PG_URI%/*}/$db"
  fi
}
kinds=(sqlite)
if [ -n "${NV_TEST_PG_URI:-}" ]; then kinds+=(postgresql); else echo "(no PostgreSQL server: SQLite only)"; fi
for kind in "${kinds[@]}"; do
  rm -rf "$work/ps"
  read -r t1 m1 rc1 < <(measure "$bin/norvane" check -j 1 --storage "$(storage "$kind")" --protocol-dir "$work/ps" "${files[@]}")
  read -r tn mn rcn < <(measure "$bin/norvane" check -j "$jobs" --storage "$(storage "$kind")" --protocol-dir "$work/ps" "${files[@]}")
  python3 -c "
import sys
t1, tn, j = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
s = t1 / tn
print(f'{sys.argv[4]:<10} -j 1: {t1:7.2f} s   -j {j}: {tn:7.2f} s   speed-up {s:.2f} (target {0.7 * j:.1f}, {s / j:.2f} per job)  exit {sys.argv[5]}/{sys.argv[6]}')
" "$t1" "$tn" "$jobs" "$kind" "$rc1" "$rcn"
done
if [ -n "${NV_TEST_PG_URI:-}" ]; then
  rm -rf "$work/ps"
  read -r ts ms rcs < <(measure "$bin/norvane" check --storage "$(storage sqlite)" --protocol-dir "$work/ps" "$work/one.xml")
  read -r tp mp rcp < <(measure "$bin/norvane" check --storage "$(storage postgresql)" --protocol-dir "$work/ps" "$work/one.xml")
  python3 -c "
import sys
ts, tp = float(sys.argv[1]), float(sys.argv[2])
print(f'one file of {sys.argv[3]} certificates: SQLite {ts:.2f} s, PostgreSQL {tp:.2f} s (ratio {tp / ts:.2f})  exit {sys.argv[4]}/{sys.argv[5]}')
" "$ts" "$tp" "$pg_certs" "$rcs" "$rcp"
fi
