"""The scripts of examples/python run as a user runs them, and say what they
should: the sweep's centred scheme converges at second order, the explicit
one blows up above its stable step, and the fit recovers the diffusivity."""

import contextlib
import io
import os
import pathlib
import subprocess
import sys
import textwrap
import unittest

import support


def run_script(name):
    done = subprocess.run([sys.executable, support.source_path("examples", "python", name)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def readme_example():
    """The README's code of "A run, a sweep and a read", without its last line
    (a study of the reader's own)."""
    with open(support.source_path("README.md")) as f:
        lines = f.read().splitlines()
    start = lines.index("    import pathlib")
    end = next(k for k in range(start, len(lines)) if lines[k].startswith("    pevora.read("))
    return textwrap.dedent("\n".join(lines[start:end]))


class ExamplesTest(unittest.TestCase):
    def test_the_readme_example(self):
        code = readme_example()
        self.assertIn("run_many", code)
        namespace = {}
        cwd = os.getcwd()
        os.chdir(support.SOURCE_DIR)
        try:
            with contextlib.redirect_stdout(io.StringIO()) as out:
                exec(compile(code, "README.md", "exec"), namespace)
        finally:
            os.chdir(cwd)
        self.assertEqual(len(out.getvalue().splitlines()), 3)
        result = namespace["result"]
        self.assertEqual((result.steps, result.stop), (50, "end time"))
        self.assertEqual(result.records(), pathlib.Path(
            support.source_path("examples", "overview", "expected.out")).read_bytes())
        checked = namespace["checked"]
        self.assertEqual((checked.status, checked.forecast.bytes, checked.warnings),
                         (0, 49350, ()))

    def test_sweep(self):
        status, out, err = run_script("sweep.py")
        self.assertEqual(status, 0, err)
        rows = [line.split() for line in out.splitlines()[2:]]
        self.assertEqual(len(rows), 15)
        self.assertEqual(rows[0][:3], ["0.00", "0.0100", "blow-up"])
        centred = [float(r[-1]) for r in rows if r[0] == "0.50"]  # the errors
        for coarse, fine in zip(centred[:-1], centred[1:]):
            self.assertGreater(coarse / fine, 3.5)  # second order: dt halved, error a quarter
        # The explicit scheme past its limit is warned of, and nothing else.
        warned = err.splitlines()
        self.assertEqual(len(warned), 2, err)  # the warning and the line that runs the decks
        self.assertIn(": DeckWarning: an unstable explicit scheme: theta = 0 and r = ", warned[0])
        self.assertTrue(warned[0].endswith("until the blow-up rule stops the run"), err)

    def test_fit_diffusivity(self):
        try:
            import scipy  # noqa: F401
        except ImportError:
            self.skipTest("scipy is not installed (Debian: python3-scipy)")
        status, out, err = run_script("fit_diffusivity.py")
        self.assertEqual(status, 0, out + err)
        self.assertIn("a trial that blows up: stop 'blow-up', 3 steps, 1 kept against 10", out)
        self.assertIn("diffusivity: fitted 0.3700000, true 0.3700000", out)
        self.assertTrue(out.endswith("recovered\n"))


if __name__ == "__main__":
    unittest.main()
