#!/usr/bin/env python3
"""Checks each hostile file of bench/hostile.py with the norvane command, storage and protocol
on, under a memory limit: a file the reader refuses must end in a fatal error that names the
reader's limit, any other must be read to its end. The timeout, ten times the file's benchmark
time (at least two seconds), only guards against a hang: speed is measured in bench/, never here.

    python3 tests/hostile/hostile_test.py NORVANE SANITIZED(0|1)
"""
import os
import resource
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'bench'))
import hostile  # noqa: E402

MEMORY_LIMIT_MB = 1024


def main(argv):
    norvane, sanitized = argv[1], argv[2] in ('1', 'ON', 'TRUE', 'true')
    failures = []
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, NORVANE_REGISTRY=os.path.join(work, 'registry'),
                   NORVANE_LOG_DIR=work)
        limit = None
        if sanitized:
            # A sanitizer reserves far more address space than it uses: the limit is on resident
            # memory, kept by AddressSanitizer itself. Its quarantine of freed memory (256 MB by
            # default) is made small, so that what stays resident is the program's. Under
            # ThreadSanitizer, whose shadow memory is resident, no limit is kept.
            env['ASAN_OPTIONS'] = (env.get('ASAN_OPTIONS', '') +
                                   ':quarantine_size_mb=16:hard_rss_limit_mb=%d' %
                                   MEMORY_LIMIT_MB).lstrip(':')
        else:
            def limit():
                resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT_MB << 20,) * 2)
        subprocess.run([norvane, 'register'], env=env, stdout=subprocess.DEVNULL, check=True)
        for name, kind in hostile.KINDS.items():
            path = os.path.join(work, name + '.xml')
            hostile.generate(name, kind.scale, path)
            guard = max(2.0, 10 * (kind.sanitized_seconds if sanitized else kind.seconds))
            log = os.path.join(work, 'Norvane.log')
            if os.path.exists(log):
                os.remove(log)
            try:
                r = subprocess.run([norvane, 'check', '--storage', os.path.join(work, name),
                                    '--protocol-dir', work, path], env=env, preexec_fn=limit,
                                   capture_output=True, timeout=guard)
            except subprocess.TimeoutExpired:
                failures.append('%s: still running after %.1f s' % (name, guard))
                continue
            out = r.stdout.decode('utf-8', 'replace')
            said = out + r.stderr.decode('utf-8', 'replace')
            if kind.refused:
                if r.returncode != 1 or "the reader's limit" not in said:
                    failures.append('%s: expected a fatal error at the reader\'s limit, got exit '
                                    '%d:\n%s' % (name, r.returncode, said))
            elif r.returncode != 0 or 'ParseFile: true' not in out:
                failures.append('%s: expected to be read to its end, got exit %d:\n%s' %
                                (name, r.returncode, said))
            os.remove(path)
    for f in failures:
        print('FAILED ' + f)
    print('%d hostile files, %d failed' % (len(hostile.KINDS), len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
