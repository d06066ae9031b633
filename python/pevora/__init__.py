"""pevora from Python: runs in-process into numpy, exact reads of result files.

    import pevora
    result = pevora.run("examples/overview")        # a folder holding pevora.dat
    result.u[-1]                                     # the last step's profile
    pevora.read("study/case-001/pevora.out")         # a result file, as written

A run computes exactly what the program pevora computes for the same deck and
keeps the doubles in full precision; result.records() gives the bytes the
program writes to pevora.out.
"""

import os as _os
import warnings as _warnings

import numpy as _np

from . import _pevora

__version__ = _pevora.__version__

__all__ = ["Result", "read"]


class Result:
    """The profiles of a run, or of a result file.

    time      float64 array (steps kept,): the time of each kept step
    x         float64 array (node_count + 2,): the positions, both ends included
    u         float64 array (steps kept, node_count + 2): the profile of each kept step
    steps     the steps the run took (for a file: the whole steps it holds)
    node_count  the interior nodes
    stop      "end time", "step limit" or "blow-up"; None for a result file,
              whose seven digits cannot tell
    """

    __slots__ = ("time", "x", "u", "steps", "node_count", "stop")

    def __init__(self, time, x, u, steps, stop=None):
        self.time = time
        self.x = x
        self.u = u
        self.steps = int(steps)
        self.node_count = int(x.shape[0]) - 2
        self.stop = stop

    def __repr__(self):
        return "<pevora.Result: %d steps kept of %d, %d nodes, stop %r>" % (
            self.time.shape[0], self.steps, self.node_count, self.stop)

    def __reduce__(self):
        return (Result, (self.time, self.x, self.u, self.steps, self.stop))

    def records(self):
        """The records of the kept steps as bytes, 47 per node and step.

        For a run that kept every step they are, byte for byte, the pevora.out
        that the program pevora writes for the same deck.
        """
        return _pevora.records(self.time, self.x, self.u)

    def to_pandas(self):
        """A pandas DataFrame of the kept steps: one row per step (index
        "time"), one column per position. Needs pandas."""
        import pandas
        return pandas.DataFrame(self.u, index=pandas.Index(self.time, name="time"),
                                columns=pandas.Index(self.x, name="x"))


def read(path):
    """Reads a result file (pevora.out) into a Result.

    Each value is the double nearest to its seven written digits (the exponent
    forms beyond 99 included). The file is read in blocks, never held as text.
    A last record cut part way, and a last step short of its records, are left
    out with a warning. Raises FileNotFoundError (or another OSError) when the
    file cannot be read, and ValueError naming the first record that is not one
    of a result file's.
    """
    name = _os.fspath(path)
    try:
        time, x, u, notes = _pevora.read(_os.fsencode(name))
    except OSError as e:
        raise OSError(e.errno, e.strerror, name) from None
    except ValueError as e:
        raise ValueError("%s: %s" % (_os.fsdecode(name), e)) from None
    for note in notes:
        _warnings.warn("%s: %s" % (_os.fsdecode(name), note), stacklevel=2)
    return Result(time, x, u, steps=time.shape[0])

