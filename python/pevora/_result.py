"""The profiles of a run or of a result file, and what they tell at a glance."""

import html as _html
import operator as _operator

import numpy as _np

from . import _pevora


def kept_steps(steps, keep_every):
    """The step numbers that a run of `steps` steps keeps with keep_every:
    k, 2k, ... and always the last."""
    # Counted by ones and scaled: numpy's arange divides its range by its
    # stride in doubles, inexactly, which traps in a caller that unmasked
    # the inexact exception.
    kept = _np.arange(1, steps // keep_every + 1, dtype=_np.int64)
    kept *= keep_every
    if steps % keep_every:
        kept = _np.append(kept, _np.int64(steps))
    return kept


def _count(n, word):
    return "%d %s%s" % (n, word, "" if n == 1 else "s")


class Result:
    """The profiles of a run, or of a result file.

    time        float64 array (steps kept,): the time of each kept step
    x           float64 array (node_count + 2,): the positions, ends included
    u           float64 array (steps kept, node_count + 2): each kept profile
    step        int64 array (steps kept,): the number of each kept step,
                from 1 (the initial profile is not kept, as the program does
                not write it): with keep_every=k, k, 2k, ... and the last
    steps       the steps the run took (for a file: the whole steps it holds)
    node_count  the interior nodes
    stop        "end time", "step limit" or "blow-up"; None for a result
                file, whose seven digits cannot tell
    deck        the pevora.Deck that ran (read from its file or text where
                it was given so); None for a result file
    warnings    the warnings issued for it, a tuple of Findings: for a run
                the DeckWarnings' findings, for a result file what read()
                left out

    A run that blows up (u beyond 10 in magnitude after a step) stops there:
    it keeps fewer steps than a stable one of the same deck, so its arrays
    are shorter; result.stop == "blow-up" tells it.

    result.at(x) is the series of the node at x, result.node(i) that of node
    i; result.to_xarray() a labelled DataArray, result.plot() a picture.
    """

    __slots__ = ("time", "x", "u", "steps", "node_count", "stop", "warnings", "deck", "_step",
                 "_keep_every")
    __module__ = "pevora"

    def __init__(self, time, x, u, steps, stop=None, warnings=(), deck=None, step=None,
                 keep_every=None):
        self.time = time
        self.x = x
        self.u = u
        self.steps = int(steps)
        self.node_count = int(x.shape[0]) - 2
        self.stop = stop
        self.warnings = tuple(warnings)
        self.deck = deck
        # The step numbers as given; else those of a run's keep_every, or for
        # a result file every step from 1, made when first asked for (a
        # sweep's results then cost the calling thread no array each).
        self._step = None if step is None else _np.asarray(step, dtype=_np.int64)
        self._keep_every = keep_every

    @property
    def step(self):
        if self._step is None:
            self._step = kept_steps(self.steps, self._keep_every) if self._keep_every \
                else _np.arange(1, self.time.shape[0] + 1, dtype=_np.int64)
        return self._step

    def _summary(self):
        """(nodes, kept steps, time range, stop rule) in words."""
        kept = self.time.shape[0]
        nodes = _count(self.node_count, "node")
        if kept == self.steps:
            steps = _count(kept, "step")
        else:
            steps = "%s kept of %d" % (_count(kept, "step"), self.steps)
        if kept == 0:
            times = "no time"
        elif kept == 1:
            times = "t = %.7g" % self.time[0]
        else:
            times = "t = %.7g to %.7g" % (self.time[0], self.time[-1])
        stop = self.stop if self.stop is not None else "unknown (a result file)"
        return nodes, steps, times, stop

    def __repr__(self):
        nodes, steps, times, stop = self._summary()
        return "<pevora.Result: %s, %s, %s, stop: %s>" % (nodes, steps, times, stop)

    def _repr_html_(self):
        rows = zip(("nodes", "steps", "time", "stop"), self._summary())
        cells = "".join("<tr><th style=\"text-align:left\">%s</th><td style=\"text-align:left\">"
                        "%s</td></tr>" % (name, _html.escape(value)) for name, value in rows)
        return "<table><caption>pevora.Result</caption>%s</table>" % cells

    def __reduce__(self):
        return (Result, (self.time, self.x, self.u, self.steps, self.stop, self.warnings,
                         self.deck, self.step))

    def node(self, i):
        """The series of node i over the kept steps: u[:, i], i from 0 (the
        left end) to node_count + 1 (the right end). IndexError beyond."""
        if isinstance(i, bool):
            raise TypeError("Result.node: i must be an integer, not a bool")
        try:
            i = _operator.index(i)
        except TypeError:
            raise TypeError("Result.node: i must be an integer, not %s"
                            % type(i).__name__) from None
        if not 0 <= i <= self.node_count + 1:
            raise IndexError("Result.node: no node %d: the nodes are 0 to %d (the ends "
                             "included)" % (i, self.node_count + 1))
        return self.u[:, i]

    def at(self, x, method=None):
        """The series of the node at position x over the kept steps.

        A node is at x where it lies within 1e-9 of a spacing of it, so that
        at(0.3) finds the node a sum of spacings puts at 0.30000000000000004;
        else ValueError names the nearest nodes. method="nearest" takes the
        nearest node instead (the left one of two as near).
        """
        if method not in (None, "nearest"):
            raise ValueError("Result.at: method must be None or \"nearest\", not %r" % (method,))
        x = float(x)
        if not self.x.shape[0]:
            raise ValueError("Result.at: no nodes")
        distance = _np.abs(self.x - x)
        nearest = int(_np.argmin(distance))
        if method == "nearest":
            return self.u[:, nearest]
        spacing = abs(self.x[1] - self.x[0]) if self.x.shape[0] > 1 else 0.0
        if distance[nearest] <= 1e-9 * spacing:
            return self.u[:, nearest]
        below = _np.flatnonzero(self.x < x)
        above = _np.flatnonzero(self.x > x)
        near = []
        if below.size:
            near.append(int(below[_np.argmax(self.x[below])]))
        if above.size:
            near.append(int(above[_np.argmin(self.x[above])]))
        named = " and ".join("node %d at x = %r" % (i, float(self.x[i])) for i in near)
        raise ValueError("Result.at: no node at x = %r (none within 1e-9 of the spacing %r); "
                         "the nearest: %s; method=\"nearest\" takes the nearest"
                         % (x, float(spacing), named or "none"))

    def records(self):
        """The records of the kept steps as bytes, 47 per node and step.

        For a run that kept every step they are, byte for byte, the pevora.out
        that the program pevora writes for the same deck.
        """
        return _pevora.records(self.time, self.x, self.u)

    def to_pandas(self):
        """A pandas DataFrame of the kept steps: one row per step (the index,
        "time"), one column per position ("x"). Needs pandas."""
        import pandas
        return pandas.DataFrame(self.u, index=pandas.Index(self.time, name="time"),
                                columns=pandas.Index(self.x, name="x"))

    def to_xarray(self):
        """An xarray DataArray "u" over the dimensions time and x, with step
        (the step numbers) a coordinate along time, and as attributes the
        deck's fields (its sources as the arrays source_position and
        source_strength), the steps taken, the stop rule and pevora's
        version: scalars, strings and 1-D arrays only, as NetCDF takes them,
        so that da.to_netcdf(path) writes it whole and every double reads
        back unchanged. A result file's has no deck fields and no stop rule.
        Needs xarray (Debian: python3-xarray)."""
        from . import _xarray
        return _xarray.of_result(self)

    def plot(self, *, log=False, times=None, size=(10.0, 11.0)):
        """A matplotlib Figure of two panels, as pevora-plot draws them: the
        profile u(x) at a few times (the first step, the last and four
        between them, or the kept steps nearest to `times`, each within half
        a step of the run) and a position-time map of u over the run. log=True
        puts u on a logarithmic scale in both (the two ends, always 0, and
        every value not above 0 left out). Non-finite values are left out.
        size is the figure's in inches. fig.savefig("u.png") writes it; in a
        notebook it shows as a cell's value (after %matplotlib inline, or once
        pyplot is imported). The figure is not pyplot's: plt.show() does not
        show it, and nothing keeps it once it is dropped. Needs matplotlib (Debian:
        python3-matplotlib)."""
        from . import _plot
        return _plot.plot(self, log=log, times=times, size=size)
