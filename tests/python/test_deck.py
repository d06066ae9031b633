"""pevora.Deck: the program's fields, refused where a deck cannot hold them,
written as text that reads back to the same doubles."""

import array
import fractions
import math
import pickle
import random
import struct
import tempfile
import unittest

import numpy as np

import pevora
import support


def random_double(rng):
    """Any finite double: subnormals, -0.0, the largest, and everything
    between, by its bits."""
    while True:
        v = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        if math.isfinite(v):
            return v


class DeckTest(unittest.TestCase):
    def test_text_reads_back_to_the_same_doubles(self):
        rng = random.Random(19)
        specials = [0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                    0.1, 1 / 3, 1e22, 1e23, 123456789012345680.0]
        for k in range(300):
            values = [rng.choice(specials) if rng.random() < 0.2 else random_double(rng)
                      for _ in range(9 + 2 * 10)]
            deck = pevora.Deck(
                length=values[0], diffusivity=values[1], decay=values[2],
                rate_factor=values[3], node_count=rng.randint(-2**31, 2**31 - 1),
                time_step=values[4], end_time=values[5], theta=values[6],
                sources=[(values[9 + 2 * j], values[10 + 2 * j]) for j in range(k % 11)],
                point_position=values[7], point_decay=values[8])
            with self.subTest(deck=deck):
                with tempfile.NamedTemporaryFile(suffix=".dat") as f:
                    f.write(deck.text().encode())
                    f.flush()
                    again = pevora.Deck.read(f.name)
                fields = [getattr(deck, name) for name in pevora.Deck.__dataclass_fields__]
                back = [getattr(again, name) for name in pevora.Deck.__dataclass_fields__]
                self.assertEqual(repr(back), repr(fields))  # -0.0 and 0.0 told apart
                self.assertTrue(support.same_bits(
                    [v for pair in again.sources for v in pair],
                    [v for pair in deck.sources for v in pair]))

    def test_the_program_reads_the_text_alike(self):
        for deck in support.generated_decks(20, seed=7):
            with self.subTest(deck=deck):
                program = support.run_program(deck.text().encode())
                self.assertEqual(program.out, pevora.run(deck).records())

    def test_refused(self):
        cases = [  # (fields, exception, the field as the message names it)
            (dict(theta=math.nan), ValueError, "theta"),
            (dict(length=math.inf), ValueError, "length"),
            (dict(end_time=-math.inf), ValueError, "end_time"),
            (dict(length=10**400), ValueError, "length"),
            (dict(decay=fractions.Fraction(10**400, 3)), ValueError, "decay"),
            (dict(sources=[(0.5, math.nan)]), ValueError, "source 1 strength"),
            (dict(sources=[(0.5, 1.0)] * 11), ValueError, "11 sources"),
            (dict(node_count=2**31), ValueError, "node_count"),
            (dict(node_count=-2**31 - 1), ValueError, "node_count"),
            (dict(node_count=9.5), ValueError, "node_count"),
            (dict(node_count=np.float64(math.nan)), ValueError, "node_count"),
            (dict(node_count=np.array(2.0**31)), ValueError, "node_count"),
            (dict(node_count="9"), TypeError, "node_count"),
            (dict(node_count=np.array([9])), TypeError, "node_count"),
            (dict(node_count=np.bool_(True)), TypeError, "node_count"),
            (dict(theta=np.array("0.5")), TypeError, "theta"),
            (dict(theta=True), TypeError, "theta"),
            (dict(length="1.0"), TypeError, "length"),
            (dict(sources=[(0.5,)]), ValueError, "source 1"),
            (dict(sources=[(0.5, 1.0), (0.5, 1.0, 2.0)]), ValueError, "source 2"),
            # A set or a mapping has no order: its position and strength could swap.
            (dict(sources=[{2.0, 0.5}]), TypeError, "source 1"),
            (dict(sources=[{"position": 0.5, "strength": 2.0}]), TypeError, "source 1"),
            (dict(sources=[(0.5, 1.0), "ab"]), TypeError, "source 2"),
            (dict(sources=[(0.5, "1")]), TypeError, "source 1 strength"),
            (dict(sources={(0.5, 1.0), (0.25, 2.0)}), TypeError, "sources"),
            (dict(sources={0.5: 1.0}), TypeError, "sources"),
            (dict(sources=None), TypeError, "sources"),
            # One source's pair, not wrapped: the message shows how to write it.
            (dict(sources=(0.5, 2.0)), TypeError, "sources=[(0.5, 2.0)]"),
            (dict(sources=[0.5]), TypeError, "(position, strength) pairs"),
            # A misspelt keyword names the field it is nearest to.
            (dict(timestep=0.01), TypeError, "did you mean `time_step`?"),
            (dict(source=[]), TypeError, "did you mean `sources`?"),
            (dict(gamma=1.0), TypeError, "'gamma'"),
        ]
        for fields, error, name in cases:
            with self.subTest(fields=fields):
                with self.assertRaises(error) as caught:
                    pevora.Deck(**fields)
                self.assertIn(name, str(caught.exception))
        with self.assertRaises(ValueError):
            pevora.Deck().replace(point_decay=math.nan)
        with self.assertRaisesRegex(TypeError, "did you mean `end_time`"):
            pevora.Deck().replace(endtime=1.0)

    def test_counts_and_reals_of_other_kinds(self):
        # A count given as a whole float, a numpy integer or a 0-d array is
        # that integer; a real given as a 0-d array is its value.
        cases = [  # (fields, the field, the value kept)
            (dict(node_count=19.0), "node_count", 19),
            (dict(node_count=np.float32(-3.0)), "node_count", -3),
            (dict(node_count=np.int16(7)), "node_count", 7),
            (dict(node_count=np.array(5)), "node_count", 5),
            (dict(node_count=np.array(6.0)), "node_count", 6),
            (dict(theta=np.array(0.5)), "theta", 0.5),
            (dict(theta=np.float32(0.25)), "theta", 0.25),
        ]
        for fields, name, value in cases:
            with self.subTest(fields=fields):
                deck = pevora.Deck(**fields)
                self.assertEqual(getattr(deck, name), value)
                self.assertIs(type(getattr(deck, name)), type(value))
        self.assertEqual(pevora.Deck(node_count=19.0), pevora.Deck(node_count=19))

    def test_source_pairs_of_every_sequence(self):
        deck = pevora.Deck(sources=[(0.5, 2), [0.25, 1], np.array([0.75, -1.0]),
                                    array.array("d", [0.1, 0.2])])
        self.assertEqual(deck.sources, ((0.5, 2.0), (0.25, 1.0), (0.75, -1.0), (0.1, 0.2)))
        self.assertEqual(pevora.Deck(sources=np.array([[0.5, 2.0]])).sources, ((0.5, 2.0),))

    def test_fields_and_pickling(self):
        deck = pevora.Deck(node_count=3, sources=[(0.5, 2), [0.25, 1]], theta=1)
        self.assertEqual(deck.sources, ((0.5, 2.0), (0.25, 1.0)))
        self.assertIsInstance(deck.theta, float)
        self.assertEqual(pickle.loads(pickle.dumps(deck)), deck)
        self.assertEqual(hash(deck), hash(deck.replace()))
        self.assertEqual(deck.replace(theta=0.5).theta, 0.5)
        # A deck with no sources, as the program reads it: its count 0 or less.
        text = b"h\n1 1 0 1 3\nh\n0.1 0.5 0.5\nh\n-4\nh\nh\n0.5 1\n"
        with tempfile.NamedTemporaryFile(suffix=".dat") as f:
            f.write(text)
            f.flush()
            read = pevora.Deck.read(f.name)
        self.assertEqual(read.sources, ())
        self.assertEqual(pevora.run(read).records(), pevora.run(text).records())

    def test_read_gives_the_programs_values(self):
        # The free-form example and its plain twin read alike.
        free = pevora.Deck.read(support.source_path("examples", "free-form", "pevora.dat"))
        plain = pevora.Deck.read(support.source_path("examples", "free-form", "plain.dat"))
        self.assertEqual(free, plain)
        worked = pevora.Deck.read(support.source_path("examples", "worked"))
        self.assertEqual(worked, pevora.Deck(
            length=1.0, diffusivity=1.0, decay=0.0, rate_factor=1.0, node_count=3,
            time_step=0.01, end_time=0.01, theta=0.5, sources=[(0.5, 2.0)],
            point_position=0.25, point_decay=5.0))


if __name__ == "__main__":
    unittest.main()
