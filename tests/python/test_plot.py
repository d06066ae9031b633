"""Result.plot(): the profiles at a few times above the map of u, on a
decaying run and on one that blows up, drawn with the Agg backend."""

import io
import os
import unittest
import warnings

import numpy as np

import pevora

os.environ.setdefault("MPLBACKEND", "Agg")
try:
    import matplotlib
    matplotlib.use("Agg")
except ImportError:
    matplotlib = None

DECAY = pevora.Deck(node_count=19, theta=1.0, sources=[(0.5, 2.0)], point_position=0.25,
                    point_decay=3.0)
BLOW_UP = pevora.Deck(diffusivity=5.0, node_count=19, time_step=0.001, end_time=0.2, theta=0.0,
                      sources=[(0.5, 2.0)])


def drawn(figure):
    """The two panels' profile lines (time label, y data) and the map's values."""
    top, bottom = figure.axes[:2]
    lines = [(line.get_label(), np.asarray(line.get_ydata(), dtype=float))
             for line in top.get_lines()]
    return top, bottom, lines, np.ma.asarray(bottom.collections[0].get_array()).ravel()


@unittest.skipIf(matplotlib is None, "matplotlib is not installed (Debian: python3-matplotlib)")
class PlotTest(unittest.TestCase):
    def run_quietly(self, deck, **options):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", pevora.DeckWarning)
            return pevora.run(deck, **options)

    def test_decaying_run(self):
        r = self.run_quietly(DECAY)
        figure = r.plot()
        top, bottom, lines, cells = drawn(figure)
        self.assertEqual([label for label, _ in lines],
                         ["t = 0.01", "t = 0.11", "t = 0.21", "t = 0.3", "t = 0.4", "t = 0.5"])
        np.testing.assert_array_equal(lines[-1][1], r.u[-1])
        self.assertEqual(cells.size, r.u.size)  # every step a row of the map
        self.assertIn("19 interior nodes, 50 steps, stop: end time", figure._suptitle.get_text())
        self.assertEqual(top.get_yscale(), "linear")
        png = io.BytesIO()
        figure.savefig(png, format="png", dpi=40)
        self.assertTrue(png.getvalue().startswith(b"\x89PNG"))

    def test_times_and_log(self):
        r = self.run_quietly(DECAY, keep_every=5)
        top, bottom, lines, _ = drawn(r.plot(times=[0.5, 0.1, 0.12], log=True))
        # The nearest kept steps, each once, in the order given.
        self.assertEqual([label for label, _ in lines], ["t = 0.5", "t = 0.1"])
        self.assertEqual(top.get_yscale(), "log")
        self.assertIn("log scale, the two ends left out", top.get_title())
        self.assertTrue(np.isnan(lines[0][1][[0, -1]]).all())
        np.testing.assert_array_equal(lines[0][1][1:-1], r.u[-1, 1:-1])
        for times, text in [([0.0], r"times 0 is outside the run"), ([], "at least one time"),
                            ([0.6, 0.7], "are outside")]:
            with self.subTest(times=times), self.assertRaisesRegex(ValueError, text):
                r.plot(times=times)

    def test_blow_up(self):
        r = self.run_quietly(BLOW_UP)
        figure = r.plot()
        top, bottom, lines, cells = drawn(figure)
        self.assertEqual(len(lines), 3)
        self.assertIn("3 steps, stop: blow-up", figure._suptitle.get_text())
        # Values of both signs: the palette is centred on zero.
        self.assertEqual(bottom.collections[0].norm.vmin, -bottom.collections[0].norm.vmax)
        # One kept step, on a log scale, where negative values are left out.
        one = self.run_quietly(BLOW_UP, keep_every=100).plot(log=True)
        top, bottom, lines, cells = drawn(one)
        self.assertEqual(cells.size, 21)
        self.assertIn("values not above 0 left out", top.get_title())
        one.savefig(io.BytesIO(), format="png", dpi=40)


if __name__ == "__main__":
    unittest.main()
