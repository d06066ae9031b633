"""Results as xarray's labelled arrays, and through NetCDF to the last bit."""

import os
import tempfile
import unittest
import warnings

import numpy as np

import pevora

try:
    import xarray
except ImportError:
    xarray = None


def engines():
    """The NetCDF writers at hand: scipy's NetCDF3, and NetCDF4's."""
    found = []
    for engine, module in (("scipy", "scipy.io"), ("netcdf4", "netCDF4"),
                           ("h5netcdf", "h5netcdf")):
        try:
            __import__(module)
            found.append(engine)
        except ImportError:
            pass
    return found


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


@unittest.skipIf(xarray is None, "xarray is not installed (Debian: python3-xarray)")
class XarrayTest(unittest.TestCase):
    deck = pevora.Deck(node_count=19, theta=1.0, sources=[(0.5, 2.0), (0.3, -0.5)],
                       point_position=0.25, point_decay=3.0)

    def test_a_run(self):
        r = pevora.run(self.deck, keep_every=7)
        da = r.to_xarray()
        self.assertEqual((da.name, da.dims, da.shape), ("u", ("time", "x"), (8, 21)))
        self.assertTrue(same_bits(da.values, r.u))
        self.assertTrue(same_bits(da.time.values, r.time))
        self.assertEqual(da.step.dims, ("time",))
        self.assertEqual(da.step.values.tolist(), [7, 14, 21, 28, 35, 42, 49, 50])
        np.testing.assert_array_equal(da.sel(x=0.5).values, r.at(0.5))
        attributes = dict(da.attrs)
        self.assertEqual(attributes.pop("source_position").tolist(), [0.5, 0.3])
        self.assertEqual(attributes.pop("source_strength").tolist(), [2.0, -0.5])
        self.assertEqual(attributes.pop("pevora_version"), pevora.__version__)
        self.assertEqual(attributes, dict(
            length=1.0, diffusivity=1.0, decay=0.0, rate_factor=1.0, node_count=19,
            time_step=0.01, end_time=0.5, theta=1.0, point_position=0.25, point_decay=3.0,
            steps=50, stop="end time"))
        # A result file's: no deck, no stop rule.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "pevora.out")
            with open(path, "wb") as f:
                f.write(r.records())
            read = pevora.read(path).to_xarray()
        self.assertEqual(set(read.attrs), {"steps", "pevora_version"})

    def sweep(self):
        decks = [self.deck.replace(theta=0.5), self.deck.replace(node_count=9, time_step=0.02),
                 self.deck.replace(theta=0.0, diffusivity=5.0, time_step=0.001, end_time=0.2,
                                   sources=[(0.5, 2.0)])]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", pevora.DeckWarning)  # the blow-up's warning
            return decks, pevora.run_many(decks)

    def test_a_sweep(self):
        decks, results = self.sweep()
        ds = pevora.to_xarray(results)
        self.assertEqual(dict(ds.u.sizes), {"case": 3, "step": 50, "node": 21})
        self.assertEqual(ds.time.dims, ("case", "step"))
        self.assertEqual(ds.x.dims, ("case", "node"))
        self.assertEqual(ds.kept_steps.values.tolist(), [50, 25, 3])
        self.assertEqual(ds.stop.values.tolist(), ["end time", "end time", "blow-up"])
        for k, r in enumerate(results):
            kept, nodes = r.u.shape
            self.assertTrue(same_bits(ds.u.values[k, :kept, :nodes], r.u))
            self.assertTrue(np.isnan(ds.u.values[k, kept:]).all())
            self.assertTrue(np.isnan(ds.u.values[k, :, nodes:]).all())
            self.assertTrue(same_bits(ds.time.values[k, :kept], r.time))
            self.assertTrue(same_bits(ds.x.values[k, :nodes], r.x))
            self.assertEqual(ds.step_number.values[k, :kept].tolist(), r.step.tolist())
            self.assertFalse(ds.step_number.values[k, kept:].any())
        # The fields that differ are coordinates along case; the others attributes.
        for name in ("theta", "node_count", "time_step", "diffusivity", "end_time"):
            self.assertEqual(ds[name].dims, ("case",))
            self.assertEqual(ds[name].values.tolist(), [getattr(d, name) for d in decks])
            self.assertNotIn(name, ds.attrs)
        self.assertEqual(ds.source_count.values.tolist(), [2, 2, 1])
        self.assertEqual(ds.source_position.values[2, 0], 0.5)
        self.assertTrue(np.isnan(ds.source_position.values[2, 1]))
        self.assertEqual((ds.attrs["length"], ds.attrs["point_decay"]), (1.0, 3.0))
        self.assertEqual(ds.sel(case=0).u.values.shape, (50, 21))

    def test_what_a_sweep_cannot_hold(self):
        good = pevora.run(pevora.Deck())
        failed = pevora.run_many([pevora.Deck(node_count=60)])[0]
        for results, error, text in [([good, failed], TypeError, r"results\[1\] is a RunError"),
                                     (good, TypeError, "result.to_xarray()"),
                                     ([], ValueError, "no results")]:
            with self.subTest(text=text), self.assertRaisesRegex(error, text):
                pevora.to_xarray(results)

    def test_netcdf_round_trip_to_the_bit(self):
        _, results = self.sweep()
        run = results[0].to_xarray()
        ds = pevora.to_xarray(results)
        empty = pevora.run(pevora.Deck()).to_xarray()  # no sources: empty arrays
        found = engines()
        if not found:
            self.skipTest("no NetCDF writer (Debian: python3-scipy or python3-netcdf4)")
        for engine in found:
            with self.subTest(engine=engine), tempfile.TemporaryDirectory() as folder:
                for name, written in (("run", run), ("sweep", ds), ("empty", empty)):
                    path = os.path.join(folder, name + ".nc")
                    written.to_netcdf(path, engine=engine)
                    with xarray.open_dataset(path, engine=engine) as back:
                        back = back.load()
                    written = written.to_dataset() if name != "sweep" else written
                    for key in list(written.variables):
                        self.assertTrue(same_bits(back[key].values.astype(
                            written[key].dtype), written[key].values), (name, key))
                        if written[key].dtype == np.float64:
                            self.assertEqual(back[key].dtype, np.float64)
                    self.assertEqual(set(back.attrs), set(written.attrs))
                    for key, value in written.attrs.items():
                        # A one-element array comes back as its value.
                        np.testing.assert_array_equal(np.atleast_1d(back.attrs[key]),
                                                      np.atleast_1d(value), (name, key))


if __name__ == "__main__":
    unittest.main()
