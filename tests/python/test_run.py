"""pevora.run: the program's computation in-process. Its records are the
program's pevora.out byte for byte, its doubles the march's bit for bit (an
independent reference in the test, reference.py, says which), and read() of
the program's file gives the seven-digit values."""

import ctypes
import math
import os
import pathlib
import signal
import tempfile
import unittest

import numpy as np

import pevora
import reference
import support


class RunTest(unittest.TestCase):
    def assert_same_as_program(self, deck, deck_bytes):
        """run(deck) against the program on the same deck: records, doubles,
        and read() of the program's file."""
        program = support.run_program(deck_bytes)
        self.assertEqual(program.status, 0, program.err)
        result = pevora.run(deck)
        self.assertEqual(result.records(), program.out)
        self.assertEqual(result.steps, result.time.shape[0])
        with tempfile.NamedTemporaryFile(suffix=".out") as f:
            f.write(program.out)
            f.flush()
            from_file = pevora.read(f.name)
        fields = support.field_values(program.out)
        self.assertTrue(support.same_bits(from_file.u.reshape(-1), fields[:, 2]))
        self.assertTrue(support.same_bits(from_file.time, fields[::result.x.shape[0], 0]))
        return result

    def assert_same_as_reference(self, deck, result):
        times, x, profiles, stop = reference.march(deck)
        self.assertEqual(result.stop, stop)
        self.assertEqual(result.steps, len(times))
        self.assertTrue(support.same_bits(result.time, times))
        self.assertTrue(support.same_bits(result.x, x))
        self.assertTrue(support.same_bits(result.u, profiles))

    def test_examples_and_corpus_decks_as_paths(self):
        for name, path in support.example_decks() + support.corpus_decks():
            with self.subTest(deck=name):
                with open(path, "rb") as f:
                    text = f.read()
                program = support.run_program(text)
                if program.status != 0:
                    with self.assertRaises(pevora.RunError) as caught:
                        pevora.run(pathlib.Path(path))
                    self.assertEqual(caught.exception.number, program.status)
                    continue
                result = self.assert_same_as_program(pathlib.Path(path), text)
                self.assertEqual(pevora.run(text).records(), program.out)
                self.assertEqual(pevora.run(text.decode("latin-1")).records(), program.out)
                deck = pevora.Deck.read(path)
                self.assert_same_as_reference(deck, result)

    def test_examples_expected_out(self):
        for name in ("overview", "worked", "point-loss", "blow-up", "free-form"):
            with self.subTest(example=name):
                folder = pathlib.Path(support.source_path("examples", name))
                self.assertEqual(pevora.run(folder).records(),
                                 (folder / "expected.out").read_bytes())

    def test_generated_decks(self):
        for k, deck in enumerate(support.generated_decks(300)):
            with self.subTest(deck=k, fields=deck):
                result = self.assert_same_as_program(deck, deck.text().encode())
                self.assert_same_as_reference(deck, result)

    def test_whole_loop_goldens(self):
        for name, deck, steps, digest in support.MARCH_GOLDENS:
            with self.subTest(golden=name):
                result = self.assert_same_as_program(deck, deck.text().encode())
                self.assertEqual(result.steps, steps)
                self.assertEqual(support.step_hash(result.time, result.u), digest)
                self.assert_same_as_reference(deck, result)

    def test_shared_node_and_tie(self):
        deck = support.SHARED_NODE_AND_TIE
        self.assert_same_as_reference(deck, self.assert_same_as_program(deck, deck.text().encode()))

    def test_the_readmes_model_bit_for_bit(self):
        # reference.py follows the manual's "step as computed" line for line.
        D = pevora.Deck
        cases = [  # (name, deck, stop)
            # One node: r = 0.48828125 exactly, u' = 1 - 2r = 0.51171875, but
            # the program's grouping gives one unit less, written 0.5117187.
            ("one node, theta 0", D(length=0.7, node_count=1, time_step=0.0299072265625,
                                    end_time=0.0299072265625, theta=0.0, point_position=0.35),
             "end time"),
            ("ties of a source and the point loss",
             D(sources=[(0.45, 1.0), (0.3, 0.5)], point_position=0.45, point_decay=50.0,
               end_time=0.2), "end time"),
            ("a half-way source that acts nowhere", D(node_count=24, sources=[(0.5, 1.0)],
                                                     end_time=0.1), "end time"),
            ("explicit, with decay and a source", D(theta=0.0, time_step=0.004, decay=0.7,
                                                    rate_factor=1.3, sources=[(0.5, 2.0)]),
             "end time"),
            ("implicit, sources on one node", D(theta=1.0, node_count=17, time_step=0.05,
                                                sources=[(0.5, 2.0), (0.5, -0.25), (0.52, 1.5)],
                                                point_position=0.3, point_decay=5.0),
             "end time"),
            ("centred, a negative decay", D(decay=-0.8, node_count=50, end_time=0.1), "end time"),
            ("explicit blow-up", D(theta=0.0, time_step=0.02, end_time=10.0), "blow-up"),
            ("theta 0, an infinite source term: NaN everywhere",
             D(theta=0.0, sources=[(0.5, 1e308)], time_step=10.0, end_time=10.0), "end time"),
            ("theta 1.3, a zero length", D(theta=1.3, length=0.0, end_time=0.03), "end time"),
        ]
        for name, deck, stop in cases:
            with self.subTest(deck=name):
                result = pevora.run(deck)
                self.assertEqual(result.stop, stop)
                self.assert_same_as_reference(deck, result)
        one_node = pevora.run(cases[0][1])
        self.assertEqual(one_node.u[0, 1].hex(), "0x1.05fffffffffffp-1")
        self.assertIn(b"0.5117187E+00", one_node.records())
        self.assertTrue(np.all(np.isnan(pevora.run(cases[7][1]).u[:, 1:-1])))

    def test_stop_rules(self):
        cases = [  # (deck, stop, steps)
            (pevora.Deck(time_step=0.1, end_time=1.0), "end time", 11),
            (pevora.Deck(end_time=-1.0), "end time", 1),
            (pevora.Deck(theta=0.0, time_step=0.02, end_time=10.0), "blow-up", None),
        ]
        for deck, stop, steps in cases:
            with self.subTest(deck=deck):
                result = pevora.run(deck)
                self.assertEqual(result.stop, stop)
                if steps is not None:
                    self.assertEqual(result.steps, steps)
        # The step limit, kept thinly: 5,000,000 steps of one node.
        result = pevora.run(pevora.Deck(node_count=1, time_step=0.0), keep_every=1_000_000)
        self.assertEqual((result.stop, result.steps), ("step limit", 5_000_000))
        self.assertEqual(result.time.shape, (5,))

    def test_boundaries_of_the_stop_rules(self):
        # Each boundary at its value and one past it. One node, no diffusion
        # and a time step of 1: the first step gives exactly 1 - decay.
        below = math.nextafter(-9.0, -math.inf)
        one_node = pevora.Deck(node_count=1, diffusivity=0.0, time_step=1.0, theta=0.0,
                               end_time=100.0)
        cases = [  # (what, deck, stop, steps)
            ("a peak of exactly 10 runs on", one_node.replace(decay=-9.0), "blow-up", 2),
            ("a peak of exactly -10 runs on", one_node.replace(decay=11.0), "blow-up", 2),
            ("a peak just above 10 stops", one_node.replace(decay=below), "blow-up", 1),
            ("the time meets the end time", pevora.Deck(time_step=0.5, end_time=1.0),
             "end time", 2),
            ("the end time just above it", pevora.Deck(time_step=0.5,
                                                       end_time=math.nextafter(1.0, 2.0)),
             "end time", 3),
        ]
        for what, deck, stop, steps in cases:
            with self.subTest(what):
                result = pevora.run(deck)
                self.assertEqual((result.stop, result.steps), (stop, steps))
        self.assertEqual(pevora.run(cases[0][1]).u[0, 1], 10.0)
        # The end time met on the last step allowed, and one step beyond it.
        for end_time, stop in ((5_000_000.0, "end time"), (5_000_001.0, "step limit")):
            with self.subTest(end_time=end_time):
                result = pevora.run(one_node.replace(decay=0.0, end_time=end_time),
                                    keep_every=10**12)
                self.assertEqual((result.stop, result.steps), (stop, 5_000_000))
                self.assertEqual(result.time[-1], 5_000_000.0)

    def test_boundaries_of_where_a_source_acts(self):
        # Three nodes, h/2 = 0.125: a source exactly half a spacing from
        # node 1 acts there, and one whose computed distance is a unit more
        # acts nowhere. 0.125 - 2^-56 still acts: 0.25 minus it rounds to
        # 0.125, as the test is made on the computed distance.
        plain = pevora.Deck(node_count=3, end_time=0.03)
        alone = pevora.run(plain).u
        for position, acts in ((0.125, True), (0.125 - 2**-56, True), (0.125 - 2**-55, False),
                               (0.875, True), (math.nextafter(0.875, 1.0), False)):
            with self.subTest(position=position):
                u = pevora.run(plain.replace(sources=[(position, 5.0)])).u
                self.assertEqual(not support.same_bits(u, alone), acts)

    def test_boundaries_of_the_deck(self):
        def text(rod=b"1.0 1.0 0.0 1.0 3", sources=b"0\nh", point=b"0.25 5"):
            return b"h\n" + rod + b"\nh\n0.01 0.03 0.5\nh\n" + sources + b"\nh\n" + point + b"\n"

        same = pevora.run(text()).records()
        # A source count of 0 or less means none; a count in real form keeps
        # its low 32 bits.
        self.assertEqual(pevora.run(text(sources=b"-1\nh")).records(), same)
        self.assertEqual(pevora.run(text(rod=b"1.0 1.0 0.0 1.0 4294967299.0")).records(), same)
        # The largest double is read, the next text above half-way past it is not.
        pevora.run(text(point=b"0.25 1.7976931348623158e308"))
        with self.assertRaises(pevora.DeckError) as caught:
            pevora.run(text(point=b"0.25 1.7976931348623159e308"))
        self.assertEqual(caught.exception.number, 64)
        # The largest 32-bit count is read (and is beyond the capacity).
        with self.assertRaises(pevora.RunError) as caught:
            pevora.run(text(rod=b"1.0 1.0 0.0 1.0 2147483647"))
        self.assertEqual(caught.exception.number, 161)
        # Ten sources run, and fifty nodes; eleven and fifty-one do not.
        ten = b"10\nh\n" + b"0.5 0.2\n" * 9 + b"0.5 0.2"
        self.assertEqual(pevora.run(text(sources=ten)).steps, 3)
        self.assertEqual(pevora.run(text(rod=b"1.0 1.0 0.0 1.0 50")).u.shape, (3, 52))
        for wrong in (text(sources=b"11\nh\n" + b"0.5 0.2\n" * 11),
                      text(rod=b"1.0 1.0 0.0 1.0 51")):
            with self.assertRaises(pevora.RunError) as caught:
                pevora.run(wrong)
            self.assertEqual(caught.exception.number, 161)
        pevora.Deck(sources=[(0.5, 1.0)] * 10, node_count=2**31 - 1)

    def test_keep_every(self):
        deck = pevora.Deck(sources=[(0.5, 2.0)], point_position=0.3, point_decay=5.0)
        every = pevora.run(deck)
        for k in (1, 2, 7, 50, 51, 1000, 10**12):
            with self.subTest(keep_every=k):
                thin = pevora.run(deck, keep_every=k)
                kept = [s for s in range(k, every.steps + 1, k)]
                if not kept or kept[-1] != every.steps:
                    kept.append(every.steps)
                rows = np.array(kept) - 1
                self.assertEqual(thin.steps, every.steps)
                self.assertTrue(support.same_bits(thin.time, every.time[rows]))
                self.assertTrue(support.same_bits(thin.u, every.u[rows]))
        for bad in (0, -1):
            with self.assertRaises(ValueError):
                pevora.run(deck, keep_every=bad)

    def test_arrays(self):
        result = pevora.run(pevora.Deck(node_count=4, time_step=0.1, end_time=0.3))
        self.assertEqual(result.x.shape, (6,))
        self.assertEqual(result.u.shape, (3, 6))
        self.assertEqual(result.time.shape, (3,))
        for a in (result.time, result.x, result.u):
            self.assertEqual(a.dtype, np.float64)
        self.assertEqual(result.node_count, 4)
        self.assertEqual(result.x[-1], 1.0)

    def test_the_callers_floating_point_environment(self):
        # Rounding upward in the caller: the run still rounds to nearest, and
        # the caller's mode is there again afterwards.
        libm = ctypes.CDLL("libm.so.6")
        fe_upward = 0x800
        deck = pevora.Deck(sources=[(0.5, 2.0)], decay=0.3)
        nearest = pevora.run(deck)
        self.assertEqual(libm.fesetround(fe_upward), 0)
        try:
            upward = pevora.run(deck)
            self.assertEqual(libm.fegetround(), fe_upward)
        finally:
            libm.fesetround(0)
        self.assertTrue(support.same_bits(upward.u, nearest.u))
        self.assertEqual(libm.fegetround(), 0)

    def test_subnormals_are_kept(self):
        # A decay that takes the profile through the subnormal range.
        result = pevora.run(pevora.Deck(node_count=1, decay=700.0, diffusivity=0.0,
                                        time_step=1.0, end_time=120.0, theta=1.0))
        middle = result.u[:, 1]
        self.assertTrue(np.any((middle > 0) & (middle < np.finfo(np.float64).tiny)))

    def test_progress_on_standard_error(self):
        deck = pevora.Deck(node_count=50, time_step=1e-6, end_time=0.0099995)
        with support.captured_output() as written:
            result = pevora.run(deck, progress=True)
        self.assertEqual(result.steps, 10000)
        self.assertRegex(written[0], rb"10000/10000|step 10000 of 10000")  # tqdm, or not

    def test_nothing_printed_no_file_no_handler(self):
        handlers = {s: signal.getsignal(s) for s in signal.valid_signals()
                    if s not in (signal.SIGKILL, signal.SIGSTOP)}
        with tempfile.TemporaryDirectory() as folder:
            deck = pathlib.Path(folder, "pevora.dat")
            deck.write_bytes(pevora.Deck().text().encode())
            before = os.stat(deck)
            cwd = os.getcwd()
            os.chdir(folder)
            try:
                with support.captured_output() as written:
                    pevora.run(pathlib.Path(folder))
                    pevora.run(pevora.Deck())
                    pevora.run_many([pevora.Deck(), pevora.Deck(node_count=51)], workers=2)
            finally:
                os.chdir(cwd)
            self.assertEqual(written, [b""])
            self.assertEqual(sorted(os.listdir(folder)), ["pevora.dat"])
            self.assertEqual(os.stat(deck).st_mtime_ns, before.st_mtime_ns)
        self.assertEqual({s: signal.getsignal(s) for s in handlers}, handlers)


if __name__ == "__main__":
    unittest.main()
