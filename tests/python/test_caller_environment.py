"""The package computes in the program's floating-point environment (round
to nearest, every exception masked, subnormals kept) whatever the caller has
set: another rounding mode, flush-to-zero and denormals-are-zero, or the
inexact and overflow exceptions unmasked. Reading decks, runs, deck text,
reading result files and records() all give the program's bytes, and the
caller's environment is there again afterwards."""

import contextlib
import ctypes
import os
import pathlib
import pickle
import platform
import subprocess
import sys
import tempfile
import unittest

import pevora
import support

LIBM = ctypes.CDLL("libm.so.6")
X86_64 = platform.machine() in ("x86_64", "AMD64")

FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO = 0x000, 0x400, 0x800, 0xC00
FE_INEXACT, FE_OVERFLOW, FE_ALL_EXCEPT = 0x20, 0x08, 0x3D
# glibc's fenv_t on x86-64: the x87 environment (its control word first),
# then the SSE control and status register at byte 28.
MXCSR_AT = 28
FLUSH_TO_ZERO, DENORMALS_ARE_ZERO = 0x8000, 0x0040


def environment():
    env = ctypes.create_string_buffer(64)
    assert LIBM.fegetenv(env) == 0
    return env


def controls(env):
    """The control part of an environment: the x87 control word and MXCSR
    without its flags (the caller's own arithmetic raises flags meanwhile)."""
    mxcsr = int.from_bytes(env.raw[MXCSR_AT:MXCSR_AT + 4], "little")
    return env.raw[0:2], mxcsr & ~0x3F


def set_mxcsr_bits(bits):
    env = environment()
    mxcsr = int.from_bytes(env.raw[MXCSR_AT:MXCSR_AT + 4], "little") | bits
    ctypes.memmove(ctypes.addressof(env) + MXCSR_AT, mxcsr.to_bytes(4, "little"), 4)
    assert LIBM.fesetenv(env) == 0


@contextlib.contextmanager
def caller_environment(rounding=FE_TONEAREST, mxcsr_bits=0):
    """The block runs with the caller's floating-point environment set so;
    it yields a check that the environment is still the one set."""
    saved = environment()
    try:
        assert LIBM.fesetround(rounding) == 0
        if mxcsr_bits:
            set_mxcsr_bits(mxcsr_bits)
        wanted = controls(environment())
        yield lambda: controls(environment()) == wanted
    finally:
        LIBM.fesetenv(saved)


# (name, rounding, MXCSR bits) of the callers' environments.
ENVIRONMENTS = [
    ("downward", FE_DOWNWARD, 0),
    ("upward", FE_UPWARD, 0),
    ("toward zero", FE_TOWARDZERO, 0),
    ("flush to zero, denormals are zero", FE_TONEAREST, FLUSH_TO_ZERO | DENORMALS_ARE_ZERO),
    ("upward, flush to zero", FE_UPWARD, FLUSH_TO_ZERO),
]


def reference_decks():
    """(name, deck bytes, program run) of every example and fuzz seed deck
    that runs, and of generated decks, with the program's result."""
    cases = []
    for name, path in support.example_decks() + support.corpus_decks():
        with open(path, "rb") as f:
            text = f.read()
        cases.append((name, text))
    for k, deck in enumerate(support.generated_decks(60, seed=25)):
        cases.append(("generated %d" % k, deck.text().encode()))
    # Ties settled on the nearest double, and a subnormal profile.
    cases.append(("ties", pevora.Deck(sources=[(0.45, 1.0), (0.55, 2.0)], point_position=0.45,
                                      point_decay=50.0).text().encode()))
    cases.append(("subnormal", b"r\n1.0 0.0 700.0 1.0 1\nt\n1.0 120.0 1.0\nn\n0\ns\np\n0 0\n"))
    runs = []
    for name, text in cases:
        program = support.run_program(text)
        if program.status == 0:
            runs.append((name, text, program))
    return runs


def package_outputs(folder, cases):
    """What the package gives for each deck: its records run as text and as
    a file, the fields Deck.read gives, Deck.text() of them, and read() of
    the program's result file with its records()."""
    outputs = []
    for k, (_, text, _) in enumerate(cases):
        deck_file = pathlib.Path(folder, "deck-%d.dat" % k)
        result_file = os.path.join(folder, "result-%d.out" % k)
        deck = pevora.Deck.read(deck_file)
        from_file = pevora.read(result_file)
        outputs.append((pevora.run(text).records(), pevora.run(deck_file).records(),
                        deck._fields(), deck.text(), from_file.time, from_file.u,
                        from_file.records()))
    return outputs


class CallerEnvironmentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cases = reference_decks()
        cls.folder = tempfile.TemporaryDirectory(prefix="pevora-fenv-")
        for k, (_, text, program) in enumerate(cls.cases):
            pathlib.Path(cls.folder.name, "deck-%d.dat" % k).write_bytes(text)
            pathlib.Path(cls.folder.name, "result-%d.out" % k).write_bytes(program.out)
        cls.nearest = package_outputs(cls.folder.name, cls.cases)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def assert_the_programs(self, outputs):
        for (name, _, program), got, nearest in zip(self.cases, outputs, self.nearest):
            with self.subTest(deck=name):
                records, records_of_file, fields, text, time, u, written = got
                self.assertEqual(records, program.out)
                self.assertEqual(records_of_file, program.out)
                self.assertEqual(written, program.out)
                self.assertEqual(text, nearest[3])
                self.assertTrue(support.same_bits(time, nearest[4]))
                self.assertTrue(support.same_bits(u, nearest[5]))
                self.assertEqual(repr(fields), repr(nearest[2]))  # -0.0 told from 0.0

    def test_the_decks_run_read_and_write_as_the_programs(self):
        self.assertGreater(len(self.cases), 60)
        self.assert_the_programs(self.nearest)
        for name, rounding, bits in ENVIRONMENTS:
            if bits and not X86_64:
                continue
            with self.subTest(environment=name):
                with caller_environment(rounding, bits) as still_set:
                    outputs = package_outputs(self.folder.name, self.cases)
                    self.assertTrue(still_set())
                self.assert_the_programs(outputs)

    def test_the_caller_sees_its_own_environment(self):
        # The settings really are the caller's: Python's own arithmetic and
        # conversion follow them, before the package's calls and after.
        tiny = 2.2250738585072014e-308
        with caller_environment(FE_DOWNWARD):
            self.assertEqual(float("0.45"), 0.44999999999999996)
            pevora.Deck.read(support.source_path("examples", "overview"))
            self.assertEqual(float("0.45"), 0.44999999999999996)
        self.assertEqual(float("0.45"), 0.45)
        if X86_64:
            with caller_environment(FE_TONEAREST, FLUSH_TO_ZERO) as still_set:
                self.assertEqual(tiny / 2.0, 0.0)
                pevora.run(pevora.Deck(node_count=1, decay=700.0, diffusivity=0.0,
                                       time_step=1.0, end_time=120.0, theta=1.0))
                self.assertEqual(tiny / 2.0, 0.0)
                self.assertTrue(still_set())
            self.assertGreater(tiny / 2.0, 0.0)

    def test_run_many_on_threads_that_inherit_the_callers_mode(self):
        decks = [deck for _, deck in zip(range(8), support.generated_decks(8, seed=7))]
        nearest = [r.records() for r in pevora.run_many(decks, workers=4)]
        with caller_environment(FE_UPWARD, FLUSH_TO_ZERO if X86_64 else 0):
            upward = [r.records() for r in pevora.run_many(decks, workers=4)]
        self.assertEqual(upward, nearest)

    def test_unmasked_exceptions_trap_nowhere(self):
        # In a child: an exception that traps ends it with SIGFPE. The
        # child clears the flags first, as a caller that unmasks does; its
        # Python code does no inexact arithmetic while they are unmasked.
        script = r"""
import ctypes, pickle, sys
sys.path.insert(0, sys.argv[1])
import test_caller_environment as t
cases = pickle.load(open(sys.argv[3], "rb"))
libm = t.LIBM
libm.feclearexcept(t.FE_ALL_EXCEPT)
before = t.environment()
libm.feenableexcept(t.FE_INEXACT | t.FE_OVERFLOW)
unmasked = t.environment()
outputs = t.package_outputs(sys.argv[2], cases)
after = t.environment()
libm.fesetenv(before)
pickle.dump((outputs, t.controls(unmasked) == t.controls(after),
             t.controls(unmasked) != t.controls(before)), sys.stdout.buffer)
"""
        with tempfile.NamedTemporaryFile(suffix=".pickle") as f:
            pickle.dump(self.cases, f)
            f.flush()
            child = subprocess.run(
                [sys.executable, "-c", script, os.path.dirname(os.path.abspath(__file__)),
                 self.folder.name, f.name],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        self.assertEqual(child.returncode, 0, child.stderr.decode(errors="replace"))
        outputs, same_after, were_unmasked = pickle.loads(child.stdout)
        self.assertTrue(were_unmasked)
        self.assertTrue(same_after)
        self.assert_the_programs(outputs)

    def test_unmasked_exceptions_around_the_packages_own_python(self):
        # What the package computes in Python, or has Python compute for it,
        # is done in the program's environment too: run_many's wait for its
        # threads, a progress bar's rates (here a stand-in for tqdm that
        # computes as tqdm does), and the warnings it issues, whose showing
        # stats the source file. Each run several times: the wait is reached
        # only while a thread still runs.
        script = r"""
import ctypes, io, sys, time, types, warnings
sys.path.insert(0, sys.argv[1])
import test_caller_environment as t
import pevora

class Bar:
    def __init__(self, total, unit, file):
        self.n, self.total, self.started = 0, total, time.time()
    def update(self, k):
        self.n += k
        self.rate = self.n / (time.time() - self.started + 0.1)
    def close(self):
        self.update(0)

sys.modules["tqdm"] = sys.modules["tqdm.auto"] = types.SimpleNamespace(tqdm=Bar)
slow = pevora.Deck(node_count=50, time_step=1e-4, end_time=0.3)
warned = pevora.Deck(node_count=8, sources=[(0.5, 1.0)])
t.LIBM.feclearexcept(t.FE_ALL_EXCEPT)
t.LIBM.feenableexcept(t.FE_INEXACT | t.FE_OVERFLOW)
sys.stderr = io.StringIO()
warnings.simplefilter("always")
for _ in range(5):
    results = pevora.run_many([slow, warned] * 4, workers=4, progress=True)
    pevora.run(slow, progress=True, keep_every=1000)
    pevora.run(warned)
    checked = pevora.check(warned)
shown = sys.stderr.getvalue()
t.LIBM.fedisableexcept(t.FE_ALL_EXCEPT)
sys.stdout.write("%d %d %d %s\n" % (len(results), shown.count("DeckWarning"), checked.status,
                                     results[-1].warnings[0].kind))
"""
        with tempfile.TemporaryDirectory() as folder:  # a file: a warning shows its line
            path = os.path.join(folder, "caller.py")
            with open(path, "w") as f:
                f.write(script)
            child = subprocess.run([sys.executable, path,
                                    os.path.dirname(os.path.abspath(__file__))],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        self.assertEqual((child.returncode, child.stdout), (0, b"8 25 1 acts_on_no_node\n"),
                         child.stderr.decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
