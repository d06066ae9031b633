"""pevora.run_many: decks that pass and decks that fail, on threads, on a
process pool and on a dask cluster, each equal to the serial results."""

import concurrent.futures
import os
import pathlib
import pickle
import subprocess
import sys
import tempfile
import unittest
import warnings

import pevora
import support


def mixed_decks(folder):
    """Generated decks, with failures of each kind among them."""
    decks = list(support.generated_decks(60, seed=3))
    decks[5] = b"h\n1 1 0 1 9\nh\n0.01 abc 0.5\n"                   # 59
    decks[17] = decks[17].replace(node_count=51)                    # 161
    decks[30] = pathlib.Path(folder, "missing")                     # FileNotFoundError
    good = pathlib.Path(folder, "good")
    good.mkdir()
    (good / "pevora.dat").write_bytes(support.SHARED_NODE_AND_TIE.text().encode())
    decks[41] = good
    decks[50] = decks[50].text()
    decks[-1] = b""                                                 # 24
    return decks


def serial(decks):
    results = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", pevora.DeckWarning)
        for deck in decks:
            try:
                results.append(pevora.run(deck))
            except (pevora.RunError, OSError) as e:
                results.append(e)
    return results


class RunManyTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="pevora-many-")
        self.addCleanup(self.folder.cleanup)
        quiet = warnings.catch_warnings()  # the generated decks' ties and the like
        quiet.__enter__()
        self.addCleanup(quiet.__exit__, None, None, None)
        warnings.simplefilter("ignore", pevora.DeckWarning)
        self.decks = mixed_decks(self.folder.name)
        self.expected = serial(self.decks)

    def assert_same(self, results):
        self.assertEqual(len(results), len(self.expected))
        for k, (got, want) in enumerate(zip(results, self.expected)):
            with self.subTest(deck=k):
                self.assertIs(type(got), type(want))
                if isinstance(want, pevora.Result):
                    self.assertEqual(got.records(), want.records())
                    self.assertTrue(support.same_bits(got.u, want.u))
                    self.assertEqual((got.steps, got.stop), (want.steps, want.stop))
                    self.assertEqual(got.warnings, want.warnings)
                else:
                    self.assertEqual(str(got), str(want))

    def test_threads(self):
        for workers in (1, 3, 8, None):
            with self.subTest(workers=workers):
                self.assert_same(pevora.run_many(self.decks, workers=workers))
        self.assertEqual(pevora.run_many([]), [])

    def test_reports_on_many_threads_at_once(self):
        # Capacity reports and reader errors on
        # eight threads together, between good runs.
        good = pevora.Deck(node_count=50, time_step=1e-4, end_time=0.01)
        decks = [good, good.replace(node_count=51), b"h\n1 1 0 1 9\nh\n0.01 x 0.5\n",
                 good.replace(node_count=0)] * 16
        results = pevora.run_many(decks, workers=8)
        expected = serial(decks[:4])
        for k, got in enumerate(results):
            want = expected[k % 4]
            self.assertIs(type(got), type(want))
            if isinstance(want, pevora.Result):
                self.assertEqual(got.records(), want.records())
            else:
                self.assertEqual((str(got), got.number), (str(want), want.number))

    def test_first_call_on_many_threads(self):
        # run_many as a fresh interpreter's first call: runs ending together
        # on sixteen threads once waited on each other for good, each making
        # the first numpy arrays of the process.
        script = ("import pevora\n"
                  "deck = pevora.Deck(node_count=50, time_step=1e-4, end_time=0.01)\n"
                  "print(len(pevora.run_many([deck] * 32, workers=16)))\n")
        for _ in range(3):
            done = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE,
                                  timeout=60)
            self.assertEqual(done.stdout, b"32\n")

    def test_process_pool(self):
        with concurrent.futures.ProcessPoolExecutor(2) as pool:
            self.assert_same(pevora.run_many(self.decks, executor=pool))

    def test_dask_cluster(self):
        try:
            import distributed
        except ImportError:
            self.skipTest("dask.distributed is not installed (Debian: python3-distributed)")
        with warnings.catch_warnings():  # tornado's, on starting the cluster
            warnings.simplefilter("ignore", DeprecationWarning)
            self.run_on_dask(distributed)

    def run_on_dask(self, distributed):
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=None, silence_logs=50) as cluster, \
                distributed.Client(cluster) as client:
            self.assert_same(pevora.run_many(self.decks, executor=client))

    def test_results_and_errors_pickle(self):
        for got in self.expected:
            again = pickle.loads(pickle.dumps(got))
            if isinstance(got, pevora.Result):
                self.assertEqual(again.records(), got.records())
            else:
                self.assertEqual(str(again), str(got))

    def test_progress_bar(self):
        with support.captured_output() as written:
            pevora.run_many(self.decks[:10], workers=2, progress=True)
        self.assertRegex(written[0], rb"10/10|10 of 10 decks")  # tqdm, or the line without it


if __name__ == "__main__":
    unittest.main()
