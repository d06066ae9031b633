"""The code of the README and of the Python page, and the scripts of
examples/python, run as a user runs them, and say what they should: the
sweep's centred scheme converges at second order, the explicit one blows up
above its stable step, and the fit recovers the diffusivity."""

import contextlib
import io
import os
import pathlib
import subprocess
import sys
import textwrap
import unittest

import pevora
import support


def run_script(name):
    done = subprocess.run([sys.executable, support.source_path("examples", "python", name)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def page_lines(page):
    with open(support.source_path(page)) as f:
        return f.read().splitlines()


def code_block(lines, start):
    """The indented code block that begins with the line START, as a reader
    copies it."""
    first = lines.index(start)
    end = next((k for k in range(first, len(lines))
                if lines[k] and not lines[k].startswith("    ")), len(lines))
    return textwrap.dedent("\n".join(lines[first:end]))


def python_page_example():
    """The Python page's code of "A run, a sweep and a read", without its last
    line (a study of the reader's own)."""
    lines = page_lines(os.path.join("doc", "python.md"))
    start = lines.index("    import pathlib")
    end = next(k for k in range(start, len(lines)) if lines[k].startswith("    pevora.read("))
    return textwrap.dedent("\n".join(lines[start:end]))


def run_code(code, name):
    """Runs CODE from the source tree, as a reader there would; returns its
    names and what it printed."""
    namespace = {}
    cwd = os.getcwd()
    os.chdir(support.SOURCE_DIR)
    try:
        with contextlib.redirect_stdout(io.StringIO()) as out:
            exec(compile(code, name, "exec"), namespace)
    finally:
        os.chdir(cwd)
    return namespace, out.getvalue()


class ExamplesTest(unittest.TestCase):
    def test_the_readme_few_lines(self):
        """The README's Python in a few lines runs its first deck, as it says:
        the same records as the deck of its first-deck recipe."""
        lines = page_lines("README.md")
        namespace, out = run_code(code_block(lines, "    import pevora"), "README.md")
        result = namespace["result"]
        self.assertEqual((result.time.shape, result.x.shape, result.u.shape),
                         ((100,), (21,), (100, 21)))
        deck_text = code_block(lines, "    cat > pevora.dat <<'EOF'").split("\n")[1:]
        deck_text = "\n".join(deck_text[:deck_text.index("EOF")]) + "\n"
        self.assertEqual(result.records(), pevora.run(deck_text).records())
        printed = [line.split() for line in out.splitlines()]
        self.assertEqual([row[:2] for row in printed], [["0.5", "end"], ["1.0", "end"]])

    def test_the_python_page_example(self):
        code = python_page_example()
        self.assertIn("run_many", code)
        namespace, out = run_code(code, "python.md")
        self.assertEqual(len(out.splitlines()), 3)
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
