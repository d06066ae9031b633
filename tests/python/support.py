"""What the package's tests share: the built program, run the way a user runs
it, the source tree's decks, and a seeded generator of decks."""

import contextlib
import os
import random
import re
import subprocess
import tempfile

import numpy as np

import pevora

BINARY = os.environ["PEVORA_BINARY"]
SOURCE_DIR = os.environ["PEVORA_SOURCE_DIR"]


def source_path(*parts):
    return os.path.join(SOURCE_DIR, *parts)


class ProgramRun:
    """What the program did with one deck in a fresh folder."""

    def __init__(self, status, err, out):
        self.status = status
        self.err = err          # standard error, bytes
        self.out = out          # pevora.out, bytes

    @property
    def report_line(self):
        """The line of the report that names the error (the system's text,
        when there is one, comes first; the call-stack table after)."""
        for line in self.err.decode("latin-1").splitlines():
            if line.startswith("pevora: severe (") or line.startswith("pevora: error ("):
                return line
        return None


def run_program(deck_text=None, link_to=None):
    """Runs the program on a deck given as bytes, or on a pevora.dat that is a
    symbolic link to `link_to`."""
    with tempfile.TemporaryDirectory(prefix="pevora-py-") as folder:
        deck = os.path.join(folder, "pevora.dat")
        if link_to is not None:
            os.symlink(link_to, deck)
        else:
            with open(deck, "wb") as f:
                f.write(deck_text)
        done = subprocess.run([BINARY], cwd=folder, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
        with open(os.path.join(folder, "pevora.out"), "rb") as f:
            out = f.read()
        return ProgramRun(done.returncode, done.stderr, out)


def example_decks():
    """(name, path) of every deck in examples/."""
    decks = []
    examples = source_path("examples")
    for name in sorted(os.listdir(examples)):
        folder = os.path.join(examples, name)
        for file in sorted(os.listdir(folder)) if os.path.isdir(folder) else ():
            if file.endswith(".dat"):
                decks.append(("%s/%s" % (name, file), os.path.join(folder, file)))
    return decks


def corpus_decks():
    """(name, path) of the fuzzer's seed decks: free forms of every kind,
    and decks that fail."""
    folder = source_path("tests", "fuzz", "corpus")
    return [(name, os.path.join(folder, name)) for name in sorted(os.listdir(folder))]


# Three sources on one node, added in source order, and a point loss exactly
# half a spacing from nodes 1 and 2, which enters both diagonals.
SHARED_NODE_AND_TIE = pevora.Deck(
    length=1.0, diffusivity=1.0, decay=0.2, rate_factor=1.5, node_count=3,
    time_step=0.01, end_time=0.03, theta=0.6,
    sources=[(0.5, 2.0), (0.5, -1.0), (0.4, 0.3)], point_position=0.375, point_decay=5.0)


def _golden(length, diffusivity, decay, rate_factor, node_count, time_step, end_time, theta,
            sources, point_position, point_decay):
    return pevora.Deck(length=length, diffusivity=diffusivity, decay=decay,
                       rate_factor=rate_factor, node_count=node_count, time_step=time_step,
                       end_time=end_time, theta=theta, sources=sources,
                       point_position=point_position, point_decay=point_decay)


# The whole-loop goldens of the C++ tests (model_march_golden_test.cpp):
# (name, deck, steps, FNV-1a of every step's time and u(0..N+1), each double's
# bytes from the lowest).
MARCH_GOLDENS = [
    ("nine_nodes_theta_0_3",
     _golden(1.3, 0.9, 0.15, 1.7, 9, 0.004, 0.4, 0.3,
             [(0.52, 2.5), (0.5, -0.7), (0.55, 0.31), (1.0, 1.1)], 0.39, 4.2),
     100, 0x306c6582aa7c764f),
    ("twenty_three_nodes_centred",
     _golden(0.7, 0.05, 0.3, 1.2, 23, 0.01, 1.5, 0.5,
             [(0.35, 1.5), (0.34, 0.25), (0.36, -0.4), (0.355, 0.77), (0.1, 0.6)], 0.6, 2.5),
     150, 0xca4c7c5094a887f6),
    ("thirty_seven_nodes_implicit",
     _golden(2.9, 1.3, 0.02, 0.9, 37, 0.05, 3.0, 1.0,
             [(1.45, 0.9), (1.43, 1.7), (1.48, -0.33), (1.47, 0.123), (1.42, 2.2), (0.3, 0.5),
              (0.8, -0.25), (2.0, 1.05), (2.5, 0.07), (2.7, 0.41)], 1.7, 9.0),
     61, 0x0d953f8025627f17),
    ("fifty_nodes_explicit",
     _golden(1.1, 0.6, 0.4, 1.0, 50, 0.0003, 0.03, 0.0,
             [(0.539, 3.0), (0.545, -1.3), (0.533, 0.7), (0.2, 0.9)], 0.81, 6.5),
     100, 0xad4a9f4657b33690),
    ("sixteen_nodes_theta_0_65",
     _golden(1.7, 0.45, 0.25, 1.3, 16, 0.002, 0.3, 0.65,
             [(0.8, 0.6), (0.77, 1.9), (0.83, -0.45), (1.5, 0.35)], 0.33, 3.3),
     150, 0xf98a064e95b26ee4),
    ("thirty_nodes_theta_0_76_steep",
     _golden(0.9, 2.1, 0.05, 1.1, 30, 0.01, 0.5, 0.76,
             [(0.435, 5.0), (0.44, -2.2), (0.43, 0.9), (0.1, 0.3)], 0.7, 7.0),
     50, 0x273361b5e68e1fe8),
]


def step_hash(time, u):
    """FNV-1a, 64 bits, over each step's time and profile, each double's
    bytes from the lowest."""
    h = 0xcbf29ce484222325
    rows = np.concatenate([np.asarray(time, dtype="<f8")[:, None],
                           np.asarray(u, dtype="<f8")], axis=1)
    for byte in rows.tobytes():
        h = ((h ^ byte) * 0x100000001b3) & 0xffffffffffffffff
    return h


def generated_decks(count, seed=19):
    """`count` decks of a seeded generator, each with at most about 60 steps:
    1 to 50 nodes, every theta from explicit to implicit (blow-ups among
    them), sources off the grid, on ties, outside the rod and shared, point
    losses likewise."""
    rng = random.Random(seed)
    decks = []
    for _ in range(count):
        node_count = rng.choice([1, 2, 3, rng.randint(1, 50), rng.randint(1, 50), 50])
        length = rng.choice([1.0, 1.3, 0.7, rng.uniform(0.1, 5.0)])
        spacing = length / (node_count + 1)
        steps = rng.randint(1, 60)
        time_step = rng.choice([0.01, 0.1, rng.uniform(1e-4, 0.05), rng.uniform(0.001, 0.5)])
        end_time = steps * time_step * rng.uniform(0.9, 1.0)

        def position():
            kind = rng.random()
            if kind < 0.3:  # exactly half a spacing between two nodes
                return (rng.randint(0, node_count) + 0.5) * spacing
            if kind < 0.4:  # outside the rod, or nearer an end than half a spacing
                return rng.choice([-0.1, length * 1.05, spacing * 0.25])
            return rng.uniform(0.0, length)

        sources = [(position(), rng.uniform(-3.0, 3.0)) for _ in range(rng.randint(0, 10))]
        if sources and rng.random() < 0.3:
            sources[-1] = (sources[0][0], sources[-1][1])  # two on one node
        decks.append(pevora.Deck(
            length=length, diffusivity=rng.choice([1.0, rng.uniform(0.0, 2.0)]),
            decay=rng.choice([0.0, rng.uniform(-0.5, 1.0)]),
            rate_factor=rng.choice([1.0, rng.uniform(0.2, 3.0)]), node_count=node_count,
            time_step=time_step, end_time=end_time,
            theta=rng.choice([0.0, 0.3, 0.5, 1.0, rng.uniform(0.0, 1.0)]), sources=sources,
            point_position=position(), point_decay=rng.choice([0.0, rng.uniform(0.0, 10.0)])))
    return decks


def field_values(out):
    """Every field of a result file as the nearest double to its text,
    converted by Python's own float(): (time, x, u) arrays, one per record."""
    rows = []
    for k in range(0, len(out), 47):
        record = out[k:k + 47].decode("ascii")
        values = []
        for at in (1, 16, 31):
            field = record[at:at + 14].strip()
            # " 0.1000000-100": the letter left out from exponent 100 on
            values.append(float(re.sub(r"(\d)([+-]\d{3})$", r"\1E\2", field)))
        rows.append(values)
    return np.array(rows, dtype=np.float64).reshape(-1, 3)


def same_bits(a, b):
    """Equal as doubles bit for bit, any NaN equal to any NaN."""
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    if a.shape != b.shape:
        return False
    both_nan = np.isnan(a) & np.isnan(b)
    return bool(np.all((a.view(np.uint64) == b.view(np.uint64)) | both_nan))


@contextlib.contextmanager
def captured_output():
    """Everything written to descriptors 1 and 2 meanwhile, as bytes in the
    list it yields (filled when the block ends)."""
    written = []
    with tempfile.TemporaryFile() as sink:
        saved = [os.dup(1), os.dup(2)]
        os.dup2(sink.fileno(), 1)
        os.dup2(sink.fileno(), 2)
        try:
            yield written
        finally:
            os.dup2(saved[0], 1)
            os.dup2(saved[1], 2)
            os.close(saved[0])
            os.close(saved[1])
            sink.seek(0)
            written.append(sink.read())
