"""The package's reads and runs leave no descriptor open, whether they end
well or raise; what they hold while they wait is closed on exec, so a
program the caller starts meanwhile inherits none of it."""

import os
import pathlib
import tempfile
import threading
import time
import unittest
import warnings

import pevora
import support

O_CLOEXEC = 0o2000000


def descriptors():
    """The process's open descriptors and what each leads to."""
    held = {}
    for fd in os.listdir("/proc/self/fd"):
        try:
            held[int(fd)] = os.readlink("/proc/self/fd/" + fd)
        except OSError:
            pass  # the listing's own, closed by now
    return held


def holders_of(path):
    return [fd for fd, target in descriptors().items() if target == path]


def open_flags(fd):
    with open("/proc/self/fdinfo/%d" % fd) as info:
        for line in info:
            if line.startswith("flags:"):
                return int(line.split()[1], 8)
    raise AssertionError("no flags for descriptor %d" % fd)


def feed(fifo, content):
    """Writes `content` into a FIFO whose reader is there, then closes it."""
    try:
        fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    except OSError:
        return  # the reader has gone
    os.set_blocking(fd, True)
    with os.fdopen(fd, "wb") as f:
        f.write(content)


class DescriptorTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="pevora-fd-")
        self.addCleanup(self.folder.cleanup)

    def file(self, name, content):
        path = pathlib.Path(self.folder.name, name)
        path.write_bytes(content)
        return path

    def test_every_call_closes_what_it_opened(self):
        worked = pathlib.Path(support.source_path("examples", "worked"))
        records = pevora.run(pevora.Deck()).records()
        deck = pevora.Deck(sources=[(0.5, 2.0)]).text().encode()
        good_out = self.file("pevora.out", records)
        cut_out = self.file("cut.out", records[:-10])
        bad_out = self.file("bad.out", b"not a result file\r\n" * 3)
        deck_file = self.file("pevora.dat", deck)
        bad_deck = self.file("bad.dat", deck.replace(b"0.01 ", b"0.01 half ", 1))
        missing = os.path.join(self.folder.name, "missing")
        calls = [
            ("read", lambda: pevora.read(good_out)),
            ("read of a cut file", lambda: pevora.read(cut_out)),
            ("read refused", lambda: pevora.read(bad_out)),
            ("read of a missing file", lambda: pevora.read(missing)),
            ("read of a folder", lambda: pevora.read(self.folder.name)),
            ("deck read", lambda: pevora.Deck.read(deck_file)),
            ("deck read of a folder", lambda: pevora.Deck.read(worked)),
            ("deck read refused", lambda: pevora.Deck.read(bad_deck)),
            ("deck read of a missing file", lambda: pevora.Deck.read(missing)),
            ("run of a deck", lambda: pevora.run(pevora.Deck())),
            ("run of a file", lambda: pevora.run(deck_file)),
            ("run of a folder", lambda: pevora.run(worked)),
            ("run of a failing file", lambda: pevora.run(bad_deck)),
            ("run past the capacity", lambda: pevora.run(pevora.Deck(node_count=51))),
            ("run_many", lambda: pevora.run_many([pevora.Deck(), bad_deck, deck_file], workers=2)),
        ]
        for name, call in calls:
            with self.subTest(call=name):
                def again():
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        try:
                            call()
                        except (OSError, ValueError, pevora.RunError):
                            pass
                again()  # whatever the first call sets up for good
                before = descriptors()
                for _ in range(5):
                    again()
                self.assertEqual(descriptors(), before)

    def wait_for_holder(self, path, reader):
        """The descriptors that hold `path` once `reader`'s thread has it open."""
        while reader.is_alive():
            held = holders_of(path)
            if held:
                return held
            time.sleep(0.001)
        self.fail("the read ended before it opened %s" % path)

    def test_a_waiting_read_holds_its_file_closed_on_exec(self):
        records = pevora.run(pevora.Deck(end_time=0.05)).records()
        deck = pevora.Deck(sources=[(0.5, 2.0)]).text().encode()
        run_records = pevora.run(deck).records()
        reads = [  # the FIFO's name, what goes in, the call, what it gives
            ("pevora.out", records, lambda path: pevora.read(path).records(), records),
            ("pevora.dat", deck, lambda path: pevora.Deck.read(path).text().encode(), deck),
            ("run.dat", deck, lambda path: pevora.run(pathlib.Path(path)).records(), run_records),
            ("many.dat", deck, lambda path: pevora.run_many([pathlib.Path(path)])[0].records(),
             run_records),
        ]
        for name, content, read, expected in reads:
            with self.subTest(read=name):
                fifo = os.path.join(self.folder.name, name)
                os.mkfifo(fifo)
                got = []
                reader = threading.Thread(target=lambda r=read, f=fifo: got.append(r(f)),
                                          daemon=True)
                before = descriptors()
                reader.start()
                try:
                    held = self.wait_for_holder(fifo, reader)
                    # The run_many's wake-up handle too, and anything else
                    # taken for the read.
                    taken = set(descriptors()) - set(before)
                    self.assertTrue(set(held) <= taken)
                    for fd in taken:
                        try:
                            flags = open_flags(fd)
                        except FileNotFoundError:
                            continue  # gone since
                        self.assertTrue(flags & O_CLOEXEC, "descriptor %d (%s) is inherited by "
                                        "programs the caller starts" % (fd, before.get(fd, fifo)))
                finally:
                    feed(fifo, content)
                    reader.join(60)
                self.assertFalse(reader.is_alive())
                self.assertEqual(got, [expected])
                self.assertEqual(holders_of(fifo), [])


if __name__ == "__main__":
    unittest.main()
