"""Control-C stops a run within a moment and raises KeyboardInterrupt, in
run() and in run_many(), and a read that does not end; the interpreter then
goes on."""

import os
import signal
import subprocess
import sys
import textwrap
import time
import unittest

SCRIPT = textwrap.dedent("""
    import sys, time
    import pevora
    # A run of 5,000,000 steps of 50 nodes, kept thinly: many seconds long.
    deck = pevora.Deck(node_count=50, time_step=0.0)
    call = sys.argv[1]
    if call == "read":
        # A result file through a FIFO that a thread feeds without end.
        import os, tempfile, threading
        fifo = os.path.join(tempfile.mkdtemp(), "pevora.out")
        os.mkfifo(fifo)
        steps = pevora.run(pevora.Deck()).records() * 100

        def feed():
            with open(fifo, "wb") as f:
                while True:
                    f.write(steps)

        threading.Thread(target=feed, daemon=True).start()
    print("started", flush=True)
    started = time.monotonic()
    try:
        if call == "run":
            pevora.run(deck, keep_every=100000)
        elif call == "read":
            pevora.read(fifo)
        else:
            pevora.run_many([deck] * 4, workers=2, keep_every=100000)
    except KeyboardInterrupt:
        print("interrupted after %.3f s" % (time.monotonic() - started), flush=True)
        print(pevora.run(pevora.Deck()).stop, flush=True)
        sys.exit(3)
    print("not interrupted", flush=True)
""")


class InterruptTest(unittest.TestCase):
    def interrupt(self, call):
        child = subprocess.Popen([sys.executable, "-c", SCRIPT, call], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=os.environ)
        self.assertEqual(child.stdout.readline(), b"started\n")
        time.sleep(0.3)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
        waited = time.monotonic() - sent
        self.assertEqual(child.returncode, 3, err)
        self.assertTrue(out.startswith(b"interrupted after"), out)
        self.assertTrue(out.endswith(b"end time\n"), out)
        self.assertLess(waited, 2.0)

    def test_run(self):
        self.interrupt("run")

    def test_run_many(self):
        # Several times: a join that control-C cut short once took a running
        # thread for a stopped one, and the interpreter exited under it.
        for _ in range(5):
            self.interrupt("run_many")

    def test_read(self):
        self.interrupt("read")


if __name__ == "__main__":
    unittest.main()
