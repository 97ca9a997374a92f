#!/usr/bin/env python3
"""A full check against schema validation alone: on the same file, `xmllint --stream --noout
--schema` with the bundled schema and `norvane check` with everything on (validation, every check,
the address check against the sample KLADR, SQLite storage, protocol), best of RUNS each, at each
size, on a realistic file (several income rows and deductions per certificate, about 5 % of the
certificates with a fault) and on one where every certificate has a fault. Prints both times,
their ratio, each one's peak resident memory and the time per 1,000 certificates (linear in size
when it stays flat).

usage: speed.py BUILD [--sizes 10000,100000,1000000] [--runs 3] [--cpus LIST] [--work DIR]
                [--peak PROGRAM] [--against OTHER_BUILD]

  BUILD   the build folder whose norvane and data are measured (a Release build: make bench)
  --cpus  run both programs on these CPUs only (taskset -c LIST), e.g. 0,1 for two cores
  --work  where the generated files go (default: a temporary folder, removed afterwards)
  --peak  the program that measures each run (default BUILD/bin/peak, built from bench/peak.c)
  --against  another build (an older tree, say), run in turn with BUILD and xmllint on the same
          file, so that both meet the same load: on a shared machine whose speed changes from
          one minute to the next, only runs side by side compare; its line follows BUILD's

The files are generated at run time (bench/gen_ndfl.py) and removed afterwards; every run of
norvane gets a fresh storage and protocol folder. On a shared machine the best of the runs is the
one least disturbed by other programs; the load average is printed before and after.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(peak, command, cpus, env=None):
    """Seconds, peak KiB and exit code of one run of `command`, measured by `peak` (peak.c): a
    command started by this interpreter would count the interpreter's pages in its own peak."""
    if cpus:
        command = ['taskset', '-c', cpus] + command
    r = subprocess.run([peak] + command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       check=True, env=env)
    seconds, kib, code = r.stderr.decode().split()[-3:]
    return float(seconds), int(kib), int(code)


def best(results):
    """The fastest run, with the highest peak seen over all runs (the peak does not depend on
    the load)."""
    fastest = min(results, key=lambda r: r[0])
    return fastest[0], max(r[1] for r in results), fastest[2]


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('build')
    p.add_argument('--sizes', default=os.environ.get('NV_BENCH_SPEED_SIZES',
                                                     '10000,100000,1000000'))
    p.add_argument('--runs', type=int, default=int(os.environ.get('NV_BENCH_RUNS', '3')))
    p.add_argument('--cpus', default=os.environ.get('NV_BENCH_CPUS', ''))
    p.add_argument('--work')
    p.add_argument('--peak', help='the peak program (default: BUILD/bin/peak)')
    p.add_argument('--against', help='another build, run in turn with BUILD')
    args = p.parse_args()

    build = os.path.abspath(args.build)
    norvane = os.path.join(build, 'bin', 'norvane')
    schema = os.path.join(build, 'data', 'schema', 'NDFL2.xsd')
    peak = args.peak or os.path.join(build, 'bin', 'peak')
    for needed in (norvane, schema, peak):
        if not os.path.exists(needed):
            sys.exit('speed.py: %s is missing (build first)' % needed)
    if not shutil.which('xmllint'):
        sys.exit('speed.py: xmllint is missing')
    work = args.work or tempfile.mkdtemp(prefix='nv-speed-')
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, NORVANE_REGISTRY=os.path.join(work, 'registry'),
               NORVANE_LOG_DIR=work)
    os.environ.update(env)
    subprocess.run([norvane, 'register'], stdout=subprocess.DEVNULL, check=True)
    other, other_env = None, None
    if args.against:
        other = os.path.join(os.path.abspath(args.against), 'bin', 'norvane')
        if not os.path.exists(other):
            sys.exit('speed.py: %s is missing (build first)' % other)
        # Each build is found through a registry of its own.
        other_env = dict(env, NORVANE_REGISTRY=os.path.join(work, 'registry-against'))
        subprocess.run([other, 'register'], stdout=subprocess.DEVNULL, check=True,
                       env=other_env)

    print('speed: %s%s, best of %d%s; load average %.2f %.2f %.2f' % (
        norvane, ' against ' + other if other else '', args.runs,
        ', CPUs ' + args.cpus if args.cpus else '', *os.getloadavg()))
    print('%-10s %-9s %9s %8s %9s %8s %7s %9s' % ('certs', 'faults', 'xmllint', 'peak',
                                                  'norvane', 'peak', 'ratio', 's/1000'))
    failed = False
    try:
        for size in [int(s) for s in args.sizes.split(',') if s]:
            for kind, share in (('5 %', '5'), ('every', '100')):
                path = os.path.join(work, 'certs-%d-%s.xml' % (size, share))
                subprocess.run([sys.executable, os.path.join(HERE, 'gen_ndfl.py'), str(size),
                                path, '--realistic', '--errors', share], check=True)
                lint, check, against = [], [], []

                def check_with(program, run_env):
                    storage = os.path.join(work, 'storage')
                    protocols = os.path.join(work, 'protocols')
                    shutil.rmtree(storage, ignore_errors=True)
                    shutil.rmtree(protocols, ignore_errors=True)
                    return run(peak, ['nice', program, 'check', '--storage', storage,
                                      '--protocol-dir', protocols, path], args.cpus, run_env)

                for i in range(args.runs):
                    lint.append(run(peak, ['nice', 'xmllint', '--stream', '--noout', '--schema', schema,
                                     path], args.cpus))
                    check.append(check_with(norvane, None))
                    if other:
                        against.append(check_with(other, other_env))
                t_lint, m_lint, rc_lint = best(lint)
                for label, results in (('', check), ('  against', against)):
                    if not results:
                        continue
                    t_check, m_check, rc_check = best(results)
                    # xmllint answers 3 for a file that is not valid; norvane 0 when ParseFile
                    # was true, whatever the certificates held.
                    note = '' if rc_check == 0 else '  norvane exit %d' % rc_check
                    failed |= rc_check != 0
                    print('%-10s %-9s %8.2fs %6.1fMB %8.2fs %6.1fMB %7.2f %8.3fs%s' % (
                        label or size, kind, t_lint, m_lint / 1024, t_check,
                        m_check / 1024, t_check / t_lint, 1000 * t_check / size, note),
                        flush=True)
                os.remove(path)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    print('load average %.2f %.2f %.2f' % os.getloadavg())
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
