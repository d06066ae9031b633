"""What a Result tells beyond its arrays: the deck that ran, the numbers of
its kept steps, a node's series by position or number, and its reprs."""

import pathlib
import pickle
import unittest
import warnings

import numpy as np

import pevora
import support

BLOW_UP = pevora.Deck(diffusivity=5.0, node_count=19, time_step=0.001, end_time=0.2, theta=0.0,
                      sources=[(0.5, 2.0)])


class ResultTest(unittest.TestCase):
    def test_deck_steps_and_reprs(self):
        overview = pathlib.Path(support.source_path("examples", "overview"))
        cases = [
            # deck given, keep_every, its deck, step numbers, repr
            (pevora.Deck(), 1, pevora.Deck(), list(range(1, 51)),
             "<pevora.Result: 9 nodes, 50 steps, t = 0.01 to 0.5, stop: end time>"),
            (pevora.Deck(), 7, pevora.Deck(), [7, 14, 21, 28, 35, 42, 49, 50],
             "<pevora.Result: 9 nodes, 8 steps kept of 50, t = 0.07 to 0.5, stop: end time>"),
            (pevora.Deck(node_count=1, end_time=0.01), 1, None, [1],
             "<pevora.Result: 1 node, 1 step, t = 0.01, stop: end time>"),
            (BLOW_UP, 2, BLOW_UP, [2, 3],
             "<pevora.Result: 19 nodes, 2 steps kept of 3, t = 0.002 to 0.003, stop: blow-up>"),
            (BLOW_UP, 10**9, BLOW_UP, [3],
             "<pevora.Result: 19 nodes, 1 step kept of 3, t = 0.003, stop: blow-up>"),
            (overview, 5, pevora.Deck.read(overview), list(range(5, 51, 5)), None),
            (pevora.Deck().text(), 1, pevora.Deck(), list(range(1, 51)), None),
        ]
        for deck, keep_every, ran, steps, text in cases:
            with self.subTest(deck=deck, keep_every=keep_every):
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", pevora.DeckWarning)
                    r = pevora.run(deck, keep_every=keep_every)
                self.assertEqual(r.deck, ran if ran is not None else deck)
                self.assertEqual(r.step.tolist(), steps)
                self.assertEqual(r.step.dtype, np.int64)
                self.assertEqual(r.step.shape, r.time.shape)
                if text is not None:
                    self.assertEqual(repr(r), text)
                    inner = text[len("<pevora.Result: "):-1].split(", ")
                    html = r._repr_html_()
                    for part in (inner[0], inner[-1][len("stop: "):]):
                        self.assertIn(part, html)
                back = pickle.loads(pickle.dumps(r))
                self.assertEqual((back.deck, back.step.tolist(), repr(back)),
                                 (r.deck, steps, repr(r)))
                np.testing.assert_array_equal(back.u, r.u)

    def test_a_result_file_has_no_deck_and_every_step(self):
        r = pevora.read(support.source_path("examples", "overview", "expected.out"))
        self.assertIsNone(r.deck)
        self.assertEqual(r.step.tolist(), list(range(1, 51)))
        self.assertTrue(repr(r).endswith("stop: unknown (a result file)>"), repr(r))

    def test_at_and_node(self):
        r = pevora.run(pevora.Deck(node_count=19, sources=[(0.5, 1.0)]))
        self.assertEqual(r.x[14], 0.7000000000000001)  # a sum of spacings
        for x, node in [(0.7, 14), (0.0, 0), (1.0, 20), (0.7 + 1e-11, 14), (np.float64(0.5), 10)]:
            with self.subTest(x=x):
                np.testing.assert_array_equal(r.at(x), r.u[:, node])
                np.testing.assert_array_equal(r.node(node), r.u[:, node])
        with self.assertRaisesRegex(ValueError, r"no node at x = 0\.71 .*the nearest: node 14 at "
                                    r"x = 0\.7000000000000001 and node 15 at x = 0\.75;"):
            r.at(0.71)
        with self.assertRaisesRegex(ValueError, "no node at x = 0.7000001"):
            r.at(0.7000001)  # 1e-6 of a spacing off
        with self.assertRaisesRegex(ValueError, r"the nearest: node 20 at x = 1\.0;"):
            r.at(1.5)
        np.testing.assert_array_equal(r.at(0.71, method="nearest"), r.u[:, 14])
        np.testing.assert_array_equal(r.at(-3.0, method="nearest"), r.u[:, 0])
        with self.assertRaisesRegex(ValueError, "method must be"):
            r.at(0.5, method="linear")
        for bad, error in [(21, IndexError), (-1, IndexError), (1.0, TypeError),
                           (True, TypeError)]:
            with self.subTest(i=bad), self.assertRaises(error):
                r.node(bad)
        self.assertEqual(r.node(np.int32(3)).shape, (50,))

    def test_run_many_results_carry_their_decks(self):
        decks = [pevora.Deck(theta=t) for t in (0.5, 1.0)]
        results = pevora.run_many(decks, keep_every=10)
        self.assertEqual([r.deck for r in results], decks)
        self.assertEqual(results[1].step.tolist(), [10, 20, 30, 40, 50])


if __name__ == "__main__":
    unittest.main()
