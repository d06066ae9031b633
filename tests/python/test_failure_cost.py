"""A deck that fails in the package costs what its run would: no file is
opened or mapped, no memory is kept, and many of them fit where the runs
themselves fit."""

import json
import os
import subprocess
import sys
import textwrap
import unittest

# The sanitizers' run-time keeps freed memory a while and maps terabytes of
# shadow: neither the resident size nor an address-space limit says anything.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")

FAILING = textwrap.dedent("""
    import pevora
    # Capacity reports (161) of three kinds and a reader's error (59).
    good = pevora.Deck(node_count=5, end_time=0.05)
    failing = [good.replace(node_count=51), good.replace(node_count=0),
               good.replace(node_count=-1), b"h\\n1 1 0 1 9\\nh\\n0.01 x 0.5\\n"]
""")

LOOKED_AT = FAILING + textwrap.dedent("""
    import json, os

    def state():
        fds = []
        for fd in os.listdir("/proc/self/fd"):
            try:
                fds.append(os.readlink("/proc/self/fd/" + fd))
            except FileNotFoundError:  # the listing's own
                pass
        fds.sort()
        with open("/proc/self/maps") as f:
            files = sorted(line.split(None, 5)[5].strip() for line in f
                           if len(line.split(None, 5)) == 6 and "/" in line)
        with open("/proc/self/status") as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        return fds, files, rss

    # Good runs on threads and here first, so that what a run sets up is there.
    pevora.run_many([good] * 15, workers=15)
    pevora.run(good)
    before = state()
    results = pevora.run_many(failing * 50, workers=15)
    for deck in failing * 5:
        try:
            pevora.run(deck)
        except pevora.RunError as e:
            results.append(e)
    after = state()
    print(json.dumps({"errors": sum(isinstance(r, pevora.RunError) for r in results),
                      "before": before, "after": after}))
""")

UNDER_LIMIT = FAILING + textwrap.dedent("""
    import resource
    # 600 MiB in all; run_many's threads have 8 MiB stacks whatever the stack
    # limit.
    resource.setrlimit(resource.RLIMIT_AS, (600 << 20, 600 << 20))
    results = pevora.run_many([failing[0]] * 100, workers=15)
    print(sum(type(r) is pevora.RunError and r.number == 161 for r in results))
""")


def python(script, env=None):
    return subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120, env=env)


class FailureCostTest(unittest.TestCase):
    def test_failing_decks_open_map_and_keep_nothing(self):
        done = python(LOOKED_AT)
        self.assertEqual(done.returncode, 0, done.stderr)
        seen = json.loads(done.stdout)
        self.assertEqual(seen["errors"], 220)
        (fds, files, rss), (fds_after, files_after, rss_after) = seen["before"], seen["after"]
        self.assertEqual(fds_after, fds)
        self.assertEqual(files_after, files)  # a stack walk maps every library's line tables
        if not SANITIZED:
            self.assertLess(rss_after - rss, 16 * 1024)  # kB; a walk kept 20 MB a thread

    @unittest.skipIf(SANITIZED, "the sanitizers' shadow memory needs far more address space")
    def test_under_an_address_space_limit(self):
        # The C library's heap reserves 64 MiB of addresses for each thread
        # that allocates while the others do, however many of them that is:
        # one heap for all, so that the limit says what the runs take.
        done = python(UNDER_LIMIT, dict(os.environ, MALLOC_ARENA_MAX="1"))
        self.assertEqual((done.returncode, done.stdout), (0, b"100\n"), done.stderr)


if __name__ == "__main__":
    unittest.main()
