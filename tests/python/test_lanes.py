"""run_many and run_batch marching decks side by side in vector lanes: every
Result bit for bit run()'s, at every lane width the machine has, with decks
of every node count, source count, stop rule and length in one call."""

import os
import pathlib
import tempfile
import unittest
import warnings

import numpy as np

import pevora
import support

WIDTHS = [w for w in (2, 4, 8) if w <= pevora.widest_lanes()]

# One node beside decks of more: u(1) is q(1) alone. Here q(1) is -0.0 in
# steps 1 and 3 while p(1) is -1, so -0.0 - p(1) * u(2) would be +0.0.
NEGATIVE_ZERO = pevora.Deck(
    length=2.0, diffusivity=-1.0, decay=0.0, rate_factor=1.0, node_count=1, time_step=1.0,
    end_time=3.0, theta=1.0, sources=[(1.0, -1.0)], point_position=0.0, point_decay=0.0)
# A zero pivot: p(1) is NaN and u(1) infinite, a blow-up in step 1; a product
# of p(1) with anything would make u(1) NaN, and the run would go on.
ZERO_PIVOT = pevora.Deck(
    length=2.0, diffusivity=0.0, decay=-1.0, rate_factor=1.0, node_count=1, time_step=1.0,
    end_time=5.0, theta=1.0, sources=[], point_position=0.0, point_decay=0.0)
# No source, and d(1) is -0.0 in steps 2 and 4 (u(1) is -0.0 in the steps
# before): beside a deck with sources on row 1, a missing source taken as
# +0.0 would make d(1) +0.0, and u(1) -0.0 where it is +0.0.
NEGATIVE_ZERO_RIGHT_HAND_SIDE = pevora.Deck(
    length=2.0, diffusivity=0.0, decay=-1.0, rate_factor=1.0, node_count=1, time_step=1.0,
    end_time=4.0, theta=2.0, sources=[], point_position=0.0, point_decay=0.0)
SOURCES_ON_ROW_1 = pevora.Deck(
    length=2.0, diffusivity=0.5, decay=0.0, rate_factor=1.0, node_count=3, time_step=0.1,
    end_time=1.0, theta=0.5, sources=[(0.5, 1.0), (0.5, -1.0), (0.5, 0.25)], point_position=0.0,
    point_decay=0.0)
WIDE = support.MARCH_GOLDENS[3][1]  # 50 nodes


def outcome(call):
    try:
        return call()
    except (pevora.RunError, pevora.DeckError, OSError) as e:
        return e


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


class LanesTest(unittest.TestCase):
    def setUp(self):
        quiet = warnings.catch_warnings()  # the decks' ties, NaNs and the like
        quiet.__enter__()
        self.addCleanup(quiet.__exit__, None, None, None)
        warnings.simplefilter("ignore", pevora.DeckWarning)

    def assert_same(self, got, want, name):
        with self.subTest(deck=name):
            self.assertIs(type(got), type(want))
            if isinstance(want, Exception):
                self.assertEqual(str(got), str(want))
                self.assertEqual(getattr(got, "number", None), getattr(want, "number", None))
                return
            # Every bit, NaNs' too.
            np.testing.assert_array_equal(bits(got.time), bits(want.time))
            np.testing.assert_array_equal(bits(got.x), bits(want.x))
            np.testing.assert_array_equal(bits(got.u), bits(want.u))
            self.assertEqual((got.steps, got.stop, got.warnings),
                             (want.steps, want.stop, want.warnings))

    def assert_lanes_give_run(self, named, keep_every=1, workers=(1, 3)):
        names = [name for name, _ in named]
        decks = [deck for _, deck in named]
        want = [outcome(lambda d=d: pevora.run(d, keep_every=keep_every)) for d in decks]
        for lanes in WIDTHS:
            for w in workers:
                with self.subTest(lanes=lanes, workers=w):
                    got = pevora.run_many(decks, workers=w, lanes=lanes, keep_every=keep_every)
                    self.assertEqual(len(got), len(decks))
                    for name, g, r in zip(names, got, want):
                        self.assert_same(g, r, name)
        return want

    def test_every_deck_in_one_call(self):
        # The examples, the fuzzer's seeds (failures among them), the
        # generated decks, the goldens and decks of no row, all mixed.
        named = [(name, pathlib.Path(path)) for name, path in support.example_decks()]
        named += [("corpus/" + name, pathlib.Path(path)) for name, path in support.corpus_decks()]
        named += [("generated %d" % k, d) for k, d in enumerate(support.generated_decks(150))]
        named += [(name, deck) for name, deck, _, _ in support.MARCH_GOLDENS]
        named += [("no rows", WIDE.replace(node_count=0)), ("too many", WIDE.replace(node_count=51)),
                  ("minus one", WIDE.replace(node_count=-1)), ("empty", b""),
                  ("missing", pathlib.Path(tempfile.gettempdir(), "pevora-no-such-deck"))]
        self.assert_lanes_give_run(named)
        for lanes in WIDTHS:
            got = pevora.run_batch([deck for _, deck, _, _ in support.MARCH_GOLDENS], lanes=lanes)
            for (name, _, steps, digest), result in zip(support.MARCH_GOLDENS, got):
                with self.subTest(lanes=lanes, golden=name):
                    self.assertEqual(result.steps, steps)
                    self.assertEqual(support.step_hash(result.time, result.u), digest)

    def test_examples_give_the_programs_records(self):
        paths = [path for _, path in support.example_decks()]
        for lanes in WIDTHS:
            for path, result in zip(paths, pevora.run_batch([pathlib.Path(p) for p in paths],
                                                            lanes=lanes)):
                with self.subTest(lanes=lanes, deck=path):
                    program = support.run_program(link_to=path)
                    if isinstance(result, Exception):
                        self.assertEqual(str(result), program.report_line)
                    else:
                        self.assertEqual(program.status, 0)
                        self.assertEqual(result.records(), program.out)

    def test_a_short_deck_beside_a_wide_one_keeps_its_last_row(self):
        want = self.assert_lanes_give_run(
            [("wide", WIDE), ("negative zero", NEGATIVE_ZERO), ("zero pivot", ZERO_PIVOT),
             ("wide again", WIDE)], workers=(1,))
        self.assertTrue(np.signbit(want[1].u[0, 1]))
        self.assertEqual(want[2].stop, "blow-up")

    def test_a_missing_source_adds_nothing(self):
        want = self.assert_lanes_give_run(
            [("sources", SOURCES_ON_ROW_1), ("none", NEGATIVE_ZERO_RIGHT_HAND_SIDE)],
            workers=(1,))
        self.assertEqual(list(np.signbit(want[1].u[:, 1])), [True, False, True, False])

    def test_step_limit_and_sparse_keeping(self):
        # 5,000,000 steps of one node beside decks that end at once, so lanes
        # refill many times around it.
        long = NEGATIVE_ZERO.replace(time_step=1e-300, end_time=1.0, sources=[])
        named = [("long", long)] + [("generated %d" % k, d)
                                    for k, d in enumerate(support.generated_decks(40, seed=7))]
        want = self.assert_lanes_give_run(named, keep_every=999_983, workers=(1,))
        self.assertEqual((want[0].stop, want[0].steps), ("step limit", pevora._pevora.max_steps))

    def test_lanes_argument(self):
        for lanes, error in ((3, ValueError), (0, ValueError), ("4", TypeError)):
            with self.subTest(lanes=lanes), self.assertRaises(error):
                pevora.run_many([WIDE], lanes=lanes)
        if pevora.widest_lanes() < 8:
            with self.assertRaises(ValueError):
                pevora.run_batch([WIDE], lanes=8)
        one = pevora.run_many([WIDE, NEGATIVE_ZERO], lanes=1)
        self.assert_same(one[1], pevora.run(NEGATIVE_ZERO), "one at a time")

    def test_warnings_are_issued_in_deck_order(self):
        decks = [WIDE, support.SHARED_NODE_AND_TIE, WIDE, support.SHARED_NODE_AND_TIE]
        with warnings.catch_warnings(record=True) as alone:
            warnings.simplefilter("always", pevora.DeckWarning)
            for deck in decks:
                pevora.run(deck)
        with warnings.catch_warnings(record=True) as lanes:
            warnings.simplefilter("always", pevora.DeckWarning)
            pevora.run_batch(decks)
        self.assertTrue(alone)
        self.assertEqual([str(w.message) for w in lanes], [str(w.message) for w in alone])


# The sanitizers' run-time keeps freed memory a while (its quarantine), so
# under them the resident size does not fall back when results go.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def mapped_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")


class KeptBlocksTest(unittest.TestCase):
    def test_memory_goes_back_once_the_results_are_dropped(self):
        # Each result's profiles are a block of their own (about 20 MB); the
        # blocks dropped meanwhile, and those a call keeps for reuse, go
        # back to the system.
        deck = WIDE.replace(end_time=WIDE.time_step * 50_000)
        pevora.run(deck.replace(end_time=deck.time_step))  # the package's own memory first
        before = resident_bytes()
        mapped = []
        for _ in range(3):
            results = pevora.run_many([deck] * 8, workers=4)
            self.assertGreater(resident_bytes(), before + 100_000_000)
            first = results[0].u
            del results[1:]
            again = pevora.run_many([deck] * 2, workers=2)
            self.assertTrue(np.array_equal(again[0].u, first))
            del results, again, first
            mapped.append(mapped_bytes())
        if not SANITIZED:
            self.assertLess(resident_bytes(), before + 30_000_000)
            # Nor do the blocks' mappings stay, untouched parts included
            # (about 200 MB a round). The C library keeps a heap of 64 MiB of
            # addresses for each thread that allocates while the others do,
            # more of them in one round than another: at most four more.
            self.assertLess(mapped[-1] - mapped[0], 320 << 20)


if __name__ == "__main__":
    unittest.main()
