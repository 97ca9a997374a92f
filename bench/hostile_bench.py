#!/usr/bin/env python3
"""Times the norvane command on each hostile file (bench/hostile.py) at its scale and at twice
its scale, storage and protocol on, and prints the ratio: doubling a hostile file may at most
double its time. Best of RUNS runs each (default 3); the peak resident memory of each best run.

    python3 bench/hostile_bench.py BUILD [RUNS]      e.g. build, or build-asan

The times of the scale itself are what bench/hostile.py records for the test's guard.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile  # noqa: E402


def run(norvane, env, work, path):
    """Seconds and peak KiB of one check of `path`, with a fresh storage and protocol folder."""
    storage = os.path.join(work, 'storage')
    subprocess.run(['rm', '-rf', storage, os.path.join(work, 'prot')], check=True)
    start = time.monotonic()
    p = subprocess.Popen([norvane, 'check', '--storage', storage, '--protocol-dir',
                          os.path.join(work, 'prot'), path], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    return time.monotonic() - start, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    norvane = os.path.join(root, argv[1], 'bin', 'norvane')
    runs = int(argv[2]) if len(argv) > 2 else 3
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, NORVANE_REGISTRY=os.path.join(work, 'registry'),
                   NORVANE_LOG_DIR=work)
        subprocess.run([norvane, 'register'], env=env, stdout=subprocess.DEVNULL, check=True)
        print('%-22s %12s %8s %9s %12s %8s %9s %6s' %
              ('hostile file', 'scale', 's', 'peak KiB', '2 x scale', 's', 'peak KiB', 'ratio'))
        for name, kind in hostile.KINDS.items():
            row = []
            for scale in (kind.scale, 2 * kind.scale):
                path = os.path.join(work, name + '.xml')
                hostile.generate(name, scale, path)
                best = min((run(norvane, env, work, path) for _ in range(runs)),
                           key=lambda r: r[0])
                row.append((scale, best))
            (s1, (t1, m1, rc1)), (s2, (t2, m2, rc2)) = row
            print('%-22s %12d %8.2f %9d %12d %8.2f %9d %6.2f%s' %
                  (name, s1, t1, m1, s2, t2, m2, t2 / t1,
                   '' if (rc1 != 0) == kind.refused else '  (exit %d: not as expected)' % rc1))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
