"""Control-C stops a run within a moment and raises KeyboardInterrupt, in
run() and in run_many(), and a read that does not end or waits for a FIFO's
writer; other signals' handlers run during a read, which then reads on; the
interpreter goes on."""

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


# Reads of a deck or a result file through a FIFO, with a handler of a 1 ms
# timer counting its ticks. Each step waits for what shows that the read is
# under way (the FIFO open in this process, ticks counted since), never for a
# time.
FIFO_SCRIPT = textwrap.dedent("""
    import os, pathlib, signal, sys, tempfile, threading, time
    import pevora
    call, writer, elsewhere = sys.argv[1], sys.argv[2], sys.argv[3] == "elsewhere"
    fifo = os.path.join(tempfile.mkdtemp(), "pevora.out" if call == "read" else "pevora.dat")
    os.mkfifo(fifo)
    if call == "read":
        content = pevora.run(pevora.Deck(end_time=0.05)).records()
    else:
        content = pevora.Deck(sources=[(0.5, 2.0)]).text().encode()
    ticks = 0

    def on_alarm(signum, frame):
        global ticks
        ticks += 1

    def wait_for_ticks(more):
        until = ticks + more
        while ticks < until:
            time.sleep(0.001)

    def fifo_open_here():
        for fd in os.listdir("/proc/self/fd"):
            try:
                if os.readlink("/proc/self/fd/" + fd) == fifo:
                    return True
            except OSError:
                pass
        return False

    def feed():
        global f  # a stalled writer stays open
        if writer == "none":
            while not fifo_open_here():
                time.sleep(0.001)
        else:
            f = open(fifo, "wb", buffering=0)  # opens once the reader has
            f.write(content[:len(content) // 2])
        wait_for_ticks(5)  # the handler ran while the read waited
        if writer == "closes":
            f.write(content[len(content) // 2:])
            f.close()
            return
        if elsewhere:  # no tick to wake the read: only its own looks hear it
            signal.setitimer(signal.ITIMER_REAL, 0)
        os.kill(os.getpid(), signal.SIGINT)

    signal.signal(signal.SIGALRM, on_alarm)
    threading.Thread(target=feed, daemon=True).start()
    if elsewhere:  # control-C lands on the feeding thread, not the reading one
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        if call == "read":
            got = pevora.read(fifo).records()
        else:
            got = pevora.Deck.read(fifo).text().encode()
    except KeyboardInterrupt:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
        print("interrupted;", pevora.run(pevora.Deck()).stop)
        sys.exit(3)
    signal.setitimer(signal.ITIMER_REAL, 0)
    print("read on;", "the same" if got == content else "not the same")
""")

# run_many with two decks on FIFOs that no writer opens and two long runs:
# one control-C, once both FIFOs are open.
MANY_SCRIPT = textwrap.dedent("""
    import os, pathlib, signal, sys, tempfile, threading, time
    import pevora
    folder = tempfile.mkdtemp()
    fifos = [os.path.join(folder, name) for name in ("a.dat", "b.dat")]
    for fifo in fifos:
        os.mkfifo(fifo)
    long_run = pevora.Deck(node_count=50, time_step=0.0)

    def interrupt():
        while True:
            links = set()
            for fd in os.listdir("/proc/self/fd"):
                try:
                    links.add(os.readlink("/proc/self/fd/" + fd))
                except OSError:
                    pass
            if links >= set(fifos):
                break
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt, daemon=True).start()
    try:
        pevora.run_many([pathlib.Path(fifos[0]), long_run, pathlib.Path(fifos[1]), long_run],
                        workers=4, keep_every=100000)
    except KeyboardInterrupt:
        left = [t.name for t in threading.enumerate() if t.name.startswith("pevora-")]
        print("interrupted; threads left:", left, flush=True)
        sys.exit(3)
""")


# run_many of decks too short to look for a stop on their way (under 1,024
# steps each, seconds of them in all), control-C sent from the first deck
# done; how long the call took to raise once it was sent.
SHORT_DECKS_SCRIPT = textwrap.dedent("""
    import os, signal, sys, time
    import pevora
    short = pevora.Deck(node_count=50, time_step=1e-4, end_time=0.09)  # 900 steps
    sent = []

    def on_first_deck(self):
        if not sent:
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)

    pevora._DeckProgress.advance = on_first_deck
    try:
        pevora.run_many([short] * 20000, workers=2, lanes=1, progress=True)
    except KeyboardInterrupt:
        print("interrupted; %s" % ("at once" if time.monotonic() - sent[0] < 1.0 else "late"))
        sys.exit(3)
""")


class FifoReadTest(unittest.TestCase):
    def child(self, script, *args):
        done = subprocess.run([sys.executable, "-c", script, *args], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=os.environ, timeout=60)
        return done.returncode, done.stdout, done.stderr

    def test_reads_of_a_fifo(self):
        cases = [  # (writer, where control-C lands, status, what the child says)
            ("none", "here", 3, b"interrupted; end time\n"),
            ("none", "elsewhere", 3, b"interrupted; end time\n"),
            ("stalled", "here", 3, b"interrupted; end time\n"),
            ("stalled", "elsewhere", 3, b"interrupted; end time\n"),
            ("closes", "-", 0, b"read on; the same\n"),
        ]
        for call in ("read", "deck"):
            for writer, where, status, said in cases:
                with self.subTest(call=call, writer=writer, where=where):
                    code, out, err = self.child(FIFO_SCRIPT, call, writer, where)
                    self.assertEqual((code, out), (status, said), err)

    def test_run_many_stops_on_one_control_c(self):
        code, out, err = self.child(MANY_SCRIPT)
        self.assertEqual((code, out), (3, b"interrupted; threads left: []\n"), err)

    def test_run_many_starts_no_deck_once_stopped(self):
        code, out, err = self.child(SHORT_DECKS_SCRIPT)
        self.assertEqual((code, out), (3, b"interrupted; at once\n"), err)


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
