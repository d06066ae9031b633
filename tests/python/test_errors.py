"""Every catalog error a deck can produce is an exception whose str() is the
program's report line; nothing is printed, no file is made, and the
interpreter goes on."""

import os
import pathlib
import pickle
import signal
import tempfile
import threading
import unittest

import pevora
import support

HEADER = b"header\n"


def deck(rod=b"1.0 1.0 0.0 1.0 9", time=b"0.01 0.5 0.5", sources=b"1\nh\n0.5 2.0",
         point=b"0.3 5.0"):
    return b"h\n" + rod + b"\nh\n" + time + b"\nh\n" + sources + b"\nh\n" + point + b"\n"


# (name, deck, number, line, column, item); line None: not a reader's error
DECK_ERRORS = [
    ("empty", b"", 24, 1, 1, "header line 1"),
    ("short", b"h\n1.0 1.0 0.0 1.0", 24, 3, 1, "node_count"),
    ("no point loss", deck(point=b"")[:-3], 24, 9, 1, "header line 5"),
    ("word", deck(time=b"0.01 abc 0.5"), 59, 4, 6, "end_time"),
    ("letter O", deck(rod=b"1.O 1.0 0.0 1.0 9"), 59, 2, 1, "length"),
    ("star first", deck(sources=b"*1\nh\n0.5 2.0"), 59, 6, 1, "source_count"),
    ("too large", deck(time=b"0.01 1e309 0.5"), 64, 4, 6, "end_time"),
    ("count beyond 32 bits", deck(rod=b"1.0 1.0 0.0 1.0 2147483648"), 64, 2, 17, "node_count"),
    ("quoted", deck(sources=b"1\nh\n0.5 '2'"), 64, 8, 5, "source 1 strength"),
    ("eleven sources", deck(sources=b"11\nh\n" + b"0.5 1.0\n" * 10 + b"0.5 1.0"),
     161, None, None, None),
    ("51 nodes", deck(rod=b"1.0 1.0 0.0 1.0 51"), 161, None, None, None),
    ("no node", deck(rod=b"1.0 1.0 0.0 1.0 0"), 161, None, None, None),
    ("-1 nodes", deck(rod=b"1.0 1.0 0.0 1.0 -1"), 161, None, None, None),
]


class ErrorTest(unittest.TestCase):
    def assert_error(self, call, number, report_line, line=None, column=None, item=None):
        with support.captured_output() as written:
            with self.assertRaises(pevora.RunError) as caught:
                call()
        self.assertEqual(written, [b""])
        e = caught.exception
        self.assertEqual(e.number, number)
        self.assertEqual(str(e), report_line)
        self.assertEqual(e.severity, "severe")
        self.assertTrue(report_line.endswith(e.text))
        self.assertEqual(isinstance(e, pevora.DeckError), line is not None)
        if line is not None:
            self.assertEqual((e.line, e.column, e.item), (line, column, item))
        again = pickle.loads(pickle.dumps(e))
        self.assertEqual((type(again), str(again), again.number), (type(e), str(e), e.number))
        if line is not None:
            self.assertEqual((again.line, again.column, again.item), (line, column, item))
        return e

    def test_decks_given_as_text(self):
        for name, text, number, line, column, item in DECK_ERRORS:
            with self.subTest(deck=name):
                program = support.run_program(text)
                self.assertEqual(program.status, number)
                report = program.report_line
                if line is not None:
                    report = report[:report.rindex(", file ") + 7] + "<string>"
                self.assert_error(lambda: pevora.run(text), number, report, line, column, item)
                self.assert_error(lambda: pevora.run(text.decode()), number, report, line, column,
                                  item)
        # The interpreter goes on: a good deck runs after them all.
        self.assertEqual(pevora.run(deck()).stop, "end time")

    def test_decks_given_as_files(self):
        for name, text, number, line, column, item in DECK_ERRORS:
            with self.subTest(deck=name), tempfile.TemporaryDirectory() as folder:
                path = pathlib.Path(folder, "pevora.dat")
                path.write_bytes(text)
                report = support.run_program(text).report_line
                if line is not None:
                    report = report[:report.rindex(", file ") + 7] + str(path)
                self.assert_error(lambda: pevora.run(pathlib.Path(folder)), number, report,
                                  line, column, item)
                if number != 161 or name == "eleven sources":
                    self.assert_error(lambda: pevora.Deck.read(path), number, report, line,
                                      column, item)
                self.assertEqual(os.listdir(folder), ["pevora.dat"])

    def test_a_deck_the_system_cannot_read(self):
        # /proc/self/mem refuses a read at offset 0: error 39, the system's
        # text kept beside the report line.
        with tempfile.TemporaryDirectory() as folder:
            os.symlink("/proc/self/mem", os.path.join(folder, "pevora.dat"))
            program = support.run_program(link_to="/proc/self/mem")
            self.assertEqual(program.status, 39)
            path = os.path.join(folder, "pevora.dat")
            report = program.report_line[:program.report_line.rindex(", file ") + 7] + path
            e = self.assert_error(lambda: pevora.run(pathlib.Path(folder)), 39, report, 1, 1,
                                  "header line 1")
            self.assertEqual(e.os_text, "Input/output error")

    def test_an_endless_line(self):
        # A deck linked to /dev/zero: one line beyond the 1 GiB bound, 22,
        # met when the first group's read passes over the rest of header 1.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "pevora.dat")
            os.symlink("/dev/zero", path)
            program = support.run_program(link_to="/dev/zero")
            self.assertEqual(program.status, 22)
            report = program.report_line[:program.report_line.rindex(", file ") + 7] + path
            self.assert_error(lambda: pevora.run(pathlib.Path(path)), 22, report, 1, 2**30 + 1,
                              "length")

    def test_the_callers_signal_mask(self):
        # A report holds back and lets through the termination signals; a
        # thread that blocks one of its own keeps it blocked.
        seen = []

        def work():
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGUSR1})
            for deck_text in (DECK_ERRORS[0][1], DECK_ERRORS[-3][1]):  # 24 and 161
                with self.assertRaises(pevora.RunError):
                    pevora.run(deck_text)
            seen.append(signal.pthread_sigmask(signal.SIG_BLOCK, []))

        thread = threading.Thread(target=work)
        thread.start()
        thread.join()
        self.assertTrue({signal.SIGTERM, signal.SIGUSR1} <= seen[0])

    def test_paths_that_are_no_deck(self):
        with tempfile.TemporaryDirectory() as folder:
            for path in (pathlib.Path(folder), pathlib.Path(folder, "none.dat")):
                with self.subTest(path=path), self.assertRaises(FileNotFoundError) as caught:
                    pevora.run(path)
                self.assertEqual(caught.exception.filename, os.path.join(folder, path.name)
                                 if path.name == "none.dat" else os.path.join(folder, "pevora.dat"))
                with self.assertRaises(FileNotFoundError):
                    pevora.Deck.read(path)
            os.mkdir(os.path.join(folder, "pevora.dat"))
            with self.assertRaises(IsADirectoryError):
                pevora.run(pathlib.Path(folder))
            self.assertEqual(os.listdir(folder), ["pevora.dat"])
        with self.assertRaises(TypeError):
            pevora.run(42)

    def test_notes_on_what_the_caller_meant(self):
        # A node count beyond the grid's: run() and check() say which value
        # and what the grid holds, beside the capacity report.
        for nodes in (60, 0):
            with self.subTest(node_count=nodes):
                with self.assertRaises(pevora.RunError) as caught:
                    pevora.run(pevora.Deck(node_count=nodes))
                e = caught.exception
                self.assertEqual(e.number, 161)
                self.assertIn("node_count %d: the grid has 1 to 50 interior nodes" % nodes,
                              e.__notes__)
                checked = pevora.check(pevora.Deck(node_count=nodes)).error
                self.assertEqual(checked.number, 161)
                self.assertTrue(any("node_count %d" % nodes in n for n in checked.__notes__))
        # A str that names a file or a folder is still deck text; the note
        # says so. Deck text that names nothing has no such note.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "pevora.dat")
            pathlib.Path(path).write_bytes(deck())
            for given, kind in ((folder, "folder"), (path, "file")):
                with self.subTest(given=kind), self.assertRaises(pevora.DeckError) as caught:
                    pevora.run(given)
                self.assertTrue(any("names a %s" % kind in n and "pathlib.Path" in n
                                    for n in caught.exception.__notes__))
            results = pevora.run_many([path])
            self.assertTrue(any("pathlib.Path" in n for n in results[0].__notes__))
        with self.assertRaises(pevora.DeckError) as caught:
            pevora.run("no such deck")
        self.assertFalse(any("pathlib.Path" in n for n in caught.exception.__notes__))

    def test_refused_arguments_raise_before_any_run(self):
        # The decks that would run hang on a FIFO that no writer opens: a
        # call that ran or read anything before refusing would never return.
        with tempfile.TemporaryDirectory() as folder:
            fifo = pathlib.Path(folder, "pevora.dat")
            os.mkfifo(fifo)
            result = os.path.join(folder, "a.out")
            with open(result, "wb") as f:
                f.write(pevora.run(pevora.Deck()).records())
            cases = [  # (call, exception, what the message names)
                (lambda: pevora.run(fifo, keep_every=0), ValueError, "keep_every"),
                (lambda: pevora.run(fifo, keep_every=1.5), TypeError, "keep_every"),
                (lambda: pevora.run_many([fifo], keep_every=0), ValueError, "keep_every"),
                (lambda: pevora.run_many([fifo], keep_every="2"), TypeError, "keep_every"),
                (lambda: pevora.run_many([fifo], workers=0), ValueError, "workers"),
                (lambda: pevora.run_many([fifo], workers=2.0), TypeError, "workers"),
                (lambda: pevora.run_many([fifo, pevora.Deck(), 42]), TypeError, "decks[2]"),
                (lambda: pevora.run_many([fifo, pathlib.Path(folder + "\0x")]), ValueError,
                 "decks[1]: embedded null byte"),
                (lambda: pevora.run_many(5), TypeError, "decks"),
                (lambda: pevora.run(pathlib.Path(str(fifo) + "\0x")), ValueError, "null byte"),
                (lambda: pevora.Deck.read(str(fifo) + "\0x"), ValueError, "null byte"),
                (lambda: pevora.Deck.read(os.fsencode(fifo) + b"\0x"), ValueError, "null byte"),
                # A NUL byte would cut the path short, at a file that is there.
                (lambda: pevora.read(result + "\0-x"), ValueError, "null byte"),
                (lambda: pevora.read(os.fsencode(result) + b"\0"), ValueError, "null byte"),
            ]
            for k, (call, error, named) in enumerate(cases):
                with self.subTest(case=k), self.assertRaises(error) as caught:
                    call()
                self.assertIn(named, str(caught.exception))
            with self.assertRaises(ValueError):  # as open() refuses it
                open(result + "\0-x", "rb")


if __name__ == "__main__":
    unittest.main()
