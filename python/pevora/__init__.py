"""pevora from Python: runs in-process into numpy, exact reads of result files.

    import pathlib, pevora
    result = pevora.run(pathlib.Path("examples/overview"))   # a folder holding pevora.dat
    result.u[-1]                                     # the last step's profile
    deck = pevora.Deck(node_count=19, theta=1.0, sources=[(0.5, 2.0)])
    results = pevora.run_many([deck.replace(time_step=dt) for dt in (0.01, 0.005)])
    pevora.read("study/case-001/pevora.out")         # a result file, as written
    result.at(0.5), result.step, result.deck       # a node's series, step numbers, the deck
    pevora.to_xarray(results), result.plot()         # labelled (xarray), a picture (matplotlib)

A run computes exactly what the program pevora computes for the same deck, in
the same order of operations, and keeps the doubles in full precision;
Result.records() gives the bytes the program writes to pevora.out.
pevora.check(deck) tells what pevora --check tells, as values, without running
the deck. The package prints nothing itself (unless progress=True): a run
issues what changes its result without a word (a source that acts on no node,
a tie, an unstable step, NaN) as a pevora.DeckWarning through the warnings
module, and read() a result file cut short as a UserWarning. It installs no
signal handler, and touches no file but the deck or result file it is given
to read.
"""

import collections.abc as _abc
import dataclasses as _dataclasses
import difflib as _difflib
import functools as _functools
import math as _math
import numbers as _numbers
import operator as _operator
import os as _os
import sys as _sys
import threading as _threading
import warnings as _warnings

import numpy as _np

from . import _pevora
from ._result import Result

__version__ = _pevora.__version__

__all__ = ["Check", "Deck", "DeckError", "DeckWarning", "Finding", "Forecast", "Result",
           "RunError", "check", "read", "run", "run_batch", "run_many", "to_xarray",
           "widest_lanes"]

class RunError(Exception):
    """A run ended with an error of the program's catalog.

    number    the error's number (161 for a capacity check, 24 for a deck that
              ends early, ...), the program's exit status
    severity  "severe" or "error"
    text      the catalog's text with its placeholders filled
    str(e) is the report line the program prints, e.g.
    "pevora: severe (161): Program Exception - array bounds exceeded".
    """

    def __init__(self, number, severity, text, report):
        super().__init__(report)
        self.number = number
        self.severity = severity
        self.text = text
        self.report = report

    def __str__(self):
        return self.report

    def __reduce__(self):  # the notes go with it, in its __dict__
        return (type(self), (self.number, self.severity, self.text, self.report), self.__dict__)


class DeckError(RunError):
    """The deck reader found the deck wanting: errors 22, 24, 39, 59 and 64.

    Besides a RunError's fields:
    line, column  where the reader met it, from 1 (the column in bytes)
    item          the value it was reading: "length", "theta",
                  "source 2 position", "header line 3", ...
    os_text       for 39, the system's reason ("Input/output error"), which
                  the program prints on a line before the report; else None

    Its notes (e.__notes__, shown under the report line in a traceback) say
    where the reader met it and what it was reading, what it found there and
    what it expected, and the likely causes: "likely cause: line 4, ..., was
    read as header line 3, ...: line 4 is probably a line too many".
    """

    def __init__(self, number, severity, text, report, line, column, item, os_text=None):
        super().__init__(number, severity, text, report)
        self.line = line
        self.column = column
        self.item = item
        self.os_text = os_text

    def __reduce__(self):
        return (type(self), (self.number, self.severity, self.text, self.report,
                             self.line, self.column, self.item, self.os_text), self.__dict__)


@_dataclasses.dataclass(frozen=True)
class Finding:
    """One warning or note of a check, or a warning of a run.

    kind    its kind, a name: for warnings "acts_on_no_node", "tie",
            "unstable", "negative_time_step", "not_a_number",
            "count_in_real_form", "blow_up", "step_cap"; for notes
            "decimal_comma", "letter_o", "ran_on", "header_as_values",
            "line_too_many", "source_count_larger", "source_count_smaller",
            "no_room"; for read() of a result file "record_cut", "step_cut"
    text    its words, as pevora --check prints them
    line, column, item   where in the deck, when known (else None): the line
            and column from 1, the value's name ("source 2 position",
            "point_decay", "time_step")
    """

    kind: str
    text: str
    line: object = None
    column: object = None
    item: object = None

    def __str__(self):
        return self.text


class DeckWarning(UserWarning):
    """A warning of a run: what changes its result without a word (a source
    or the point loss that acts on no node, a tie, an unstable step, a
    negative time step, a profile that becomes NaN). str() is its text;
    .finding the Finding, .kind its kind. Issued through the warnings module
    once per run, so warnings.simplefilter("error", pevora.DeckWarning)
    makes it an exception and "ignore" silences it."""

    def __init__(self, finding):
        super().__init__(finding)
        self.finding = finding

    def __str__(self):
        return self.finding.text

    @property
    def kind(self):
        return self.finding.kind


def _issue(findings, stacklevel, category=None):
    """Issues the findings as DeckWarnings (with a category: their texts, as
    that), `stacklevel` as the function calling this would give it to
    warnings.warn. In the program's floating-point environment: showing a
    warning looks its line up through os.stat, whose times are floats, and
    that traps where the caller has unmasked the inexact exception."""
    with _pevora.ProgramEnvironment():
        for finding in findings:
            message = DeckWarning(finding) if category is None else finding.text
            _warnings.warn(message, category, stacklevel=stacklevel + 1)


def _scalar(value):
    """A 0-d array as the scalar it holds; anything else as it is."""
    if isinstance(value, _np.ndarray) and value.ndim == 0:
        return value[()]
    return value


def _real(name, value):
    value = _scalar(value)
    if isinstance(value, (bool, _np.bool_)) or not isinstance(value, _numbers.Real):
        raise TypeError("Deck: %s must be a real number, not %s" % (name, type(value).__name__))
    try:
        v = float(value)
    except OverflowError:  # an int or a Fraction beyond the doubles
        v = _math.inf
    if not _math.isfinite(v):
        raise ValueError("Deck: %s = %.40r cannot be written in a deck (only finite values)"
                         % (name, value))
    return v


def _integer(caller, name, value):
    if isinstance(value, bool):
        raise TypeError("%s: %s must be an integer, not a bool" % (caller, name))
    try:
        return _operator.index(value)
    except TypeError:
        raise TypeError("%s: %s must be an integer, not %s"
                        % (caller, name, type(value).__name__)) from None


def _count(name, value):
    """A count of the deck: an integer, or a float (a 0-d array) that holds
    one exactly, as 19.0 or np.float32(19)."""
    value = _scalar(value)
    if isinstance(value, (float, _np.floating)):
        v = float(value)
        if not (_math.isfinite(v) and v.is_integer() and v == value):
            raise ValueError("Deck: %s = %.40r is no whole number; a count takes an integer"
                             % (name, value))
        value = int(v)
    elif isinstance(value, _np.bool_):
        raise TypeError("Deck: %s must be an integer, not a bool" % name)
    v = _integer("Deck", name, value)
    if not -2**31 <= v < 2**31:
        raise ValueError("Deck: %s = %.40r is beyond the 32-bit integers of a deck" % (name, v))
    return v


def _unordered(value):
    return isinstance(value, (_abc.Set, _abc.Mapping))


def _source_pairs(sources):
    """The (position, strength) pairs, in their order: a set or a mapping has
    none, and a pair that is one could swap its two values."""
    kinds = "a sequence of (%s) pairs" % ", ".join(_SOURCE_ITEMS)
    if _unordered(sources) or isinstance(sources, (str, bytes, bytearray)):
        raise TypeError("Deck: %s must be %s, not %s" % (_SOURCES, kinds, type(sources).__name__))
    try:
        sources = tuple(sources)
    except TypeError:
        raise TypeError("Deck: %s must be %s, not %s"
                        % (_SOURCES, kinds, type(sources).__name__)) from None
    if len(sources) > _pevora.max_sources:
        raise ValueError("Deck: %d sources; a deck holds at most %d"
                         % (len(sources), _pevora.max_sources))
    pairs = []
    for j, pair in enumerate(sources, 1):
        sequence = (isinstance(pair, _abc.Sequence)
                    and not isinstance(pair, (str, bytes, bytearray))) \
            or (isinstance(pair, _np.ndarray) and pair.ndim == 1)
        if not sequence and isinstance(_scalar(pair), _numbers.Real):
            # sources=(0.5, 2.0): one source's pair, not wrapped in a sequence
            one = "; one source is written %s=[(%s)]" % (
                _SOURCES, ", ".join(repr(_scalar(v)) for v in sources)) \
                if len(sources) == len(_SOURCE_ITEMS) else ""
            raise TypeError("Deck: %s must be %s, and source %d is %s %r, no pair%s"
                            % (_SOURCES, kinds, j, type(pair).__name__, pair, one))
        if not sequence:
            raise TypeError("Deck: source %d must be a (%s) pair (a tuple, list or array of "
                            "two numbers), not %s"
                            % (j, ", ".join(_SOURCE_ITEMS), type(pair).__name__))
        if len(pair) != len(_SOURCE_ITEMS):
            raise ValueError("Deck: source %d holds %d values, not the %d of (%s)"
                             % (j, len(pair), len(_SOURCE_ITEMS), ", ".join(_SOURCE_ITEMS)))
        pairs.append(tuple(_real("source %d %s" % (j, item), value)
                           for item, value in zip(_SOURCE_ITEMS, pair)))
    return tuple(pairs)


def _keep_every(value):
    keep_every = _integer("keep_every", "keep_every", value)
    if keep_every < 1:
        raise ValueError("keep_every must be at least 1, not %d" % keep_every)
    return min(keep_every, _pevora.max_steps)  # beyond it: the last step alone


def _path(path):
    """A path as os.fspath gives it; a NUL byte, which the system would take
    for its end, refused as open() refuses it."""
    name = _os.fspath(path)
    if (b"\0" if isinstance(name, bytes) else "\0") in name:
        raise ValueError("embedded null byte")
    return name


# The Deck's fields, from the program's layout of a deck: one per item the
# deck reads once, in deck order, and for the repeated group (the sources)
# one field of its tuples, whose length is the count the deck writes.
_LAYOUT = tuple(_pevora.deck_layout())
_SOURCES = next(group for group, _, _, repeated in _LAYOUT if repeated)
_SOURCE_ITEMS = tuple(name for group, name, _, _ in _LAYOUT if group == _SOURCES)
_DECK_FIELDS = tuple(dict.fromkeys(
    (group, "repeated") if repeated else (name, kind)
    for group, name, kind, repeated in _LAYOUT if kind != "count"))
_FIELD_TYPES = {"real": float, "integer": int, "repeated": tuple}
_CONVERSIONS = {"real": _real, "integer": _count, "repeated": lambda _, v: _source_pairs(v)}
_DEFAULTS = dict(length=1.0, diffusivity=1.0, decay=0.0, rate_factor=1.0, node_count=9,
                 time_step=0.01, end_time=0.5, theta=0.5, sources=(), point_position=0.0,
                 point_decay=0.0)


def _unknown_fields(names):
    """Refuses keywords that name no field of a Deck, with the nearest one."""
    fields = [name for name, _ in _DECK_FIELDS]
    for name in names:
        if name not in fields:
            near = _difflib.get_close_matches(name, fields, n=1)
            raise TypeError("Deck() got an unexpected keyword argument %r%s"
                            % (name, "; did you mean `%s`?" % near[0] if near else ""))


class Deck:
    """An input deck, field by field, with the program's names.

    Deck(length=1.0, diffusivity=1.0, decay=0.0, rate_factor=1.0, node_count=9,
         time_step=0.01, end_time=0.5, theta=0.5, sources=(),
         point_position=0.0, point_decay=0.0)

    sources is a sequence of at most ten (position, strength) pairs, each a
    tuple, list or array of two numbers (a set or a mapping has no order, and
    is refused). Every real must be finite (a deck cannot write NaN or an
    infinity, nor a number beyond the doubles) and node_count a 32-bit
    integer (a float that holds one exactly, 19.0, is taken as it; a 0-d
    array as its value): anything else is refused here with ValueError
    (TypeError for a value of the wrong kind, or a keyword that names no
    field), naming the field. node_count is not checked against the
    capacity of 50: the run reports that, as the program does (RunError
    161, with a note naming node_count and the grid's limit).

    A sweep is a loop over Decks: deck.replace(theta=1.0) is a copy with one
    field changed. deck.text() is the deck as a file would hold it;
    Deck.read(path) reads one.
    """

    length: float = 1.0
    diffusivity: float = 1.0
    decay: float = 0.0
    rate_factor: float = 1.0
    node_count: int = 9
    time_step: float = 0.01
    end_time: float = 0.5
    theta: float = 0.5
    sources: tuple = ()
    point_position: float = 0.0
    point_decay: float = 0.0

    __annotations__ = {}  # the fields, from _DECK_FIELDS below

    def __post_init__(self):
        for name, kind in _DECK_FIELDS:
            object.__setattr__(self, name, _CONVERSIONS[kind](name, getattr(self, name)))

    def replace(self, **changes):
        """A copy of this deck with the given fields changed."""
        return _dataclasses.replace(self, **changes)

    def text(self):
        """The deck as text, header lines included; it reads back, through
        the program's reader, to exactly these values."""
        return _pevora.deck_text(self._fields())

    @classmethod
    def read(cls, path):
        """Reads a deck file (or a folder's pevora.dat) through the program's
        deck reader. Raises DeckError where the program would report 22, 24,
        39, 59 or 64, RunError for more than ten sources (161),
        FileNotFoundError for a path that does not exist, and ValueError
        for a path holding a NUL byte. Control-C stops a read that waits (a
        FIFO, a pipe) with KeyboardInterrupt."""
        return cls._of_fields(_read_deck_file(path))

    @classmethod
    def _of_fields(cls, fields):
        """The Deck of the binding's fields, keyed by the layout's names."""
        return cls(**{name: fields[name] for name, _ in _DECK_FIELDS})

    def _fields(self):
        """The binding's RunParameters of the deck: made from its fields
        keyed by the layout's names, the sources a list."""
        fields = {name: getattr(self, name) for name, _ in _DECK_FIELDS}
        fields[_SOURCES] = list(fields[_SOURCES])
        return _pevora.RunParameters(fields)


for _name, _kind in _DECK_FIELDS:
    Deck.__annotations__[_name] = _FIELD_TYPES[_kind]
    setattr(Deck, _name, _DEFAULTS[_name])
Deck = _dataclasses.dataclass(frozen=True)(Deck)
_generated_init = Deck.__init__


@_functools.wraps(_generated_init)
def _deck_init(self, *args, **fields):
    _unknown_fields(fields)
    _generated_init(self, *args, **fields)


Deck.__init__ = _deck_init
del _name, _kind


def _is_folder(name):
    """Whether a path names a folder (through symbolic links). Asked by
    opening it as a path only: os.stat makes floats of its times, which
    traps in a caller that has unmasked the inexact exception."""
    if not hasattr(_os, "O_PATH"):
        return _os.path.isdir(name)
    try:
        fd = _os.open(name, _os.O_PATH | _os.O_DIRECTORY)
    except (OSError, ValueError):  # ValueError: a NUL byte in the path
        return False
    _os.close(fd)
    return True


def _deck_path(path):
    """The deck file a path names: itself, or a folder's pevora.dat."""
    name = _path(path)
    if _is_folder(name):
        name = _os.path.join(name, b"pevora.dat" if isinstance(name, bytes) else "pevora.dat")
    try:
        there = _os.access(name, _os.F_OK)  # os.path.exists, without os.stat
    except ValueError:  # a NUL byte: no such file, as os.path.exists has it
        there = False
    if not there:
        raise FileNotFoundError(2, _os.strerror(2), name)
    if _is_folder(name):
        raise IsADirectoryError(21, _os.strerror(21), name)
    return name


def _read_deck_file(path):
    name = _deck_path(path)
    try:
        return _pevora.read_deck_file(_deck_file_bytes(name))
    except OSError as e:
        raise OSError(e.errno, e.strerror, name) from None


def _deck_file_bytes(name):
    """The path the binding opens for the deck file `name` (_deck_path's)."""
    return _os.fsencode(_os.path.abspath(name))


def _fields_of(deck):
    """The fields of any deck run() takes."""
    if isinstance(deck, Deck):
        return deck._fields()
    if isinstance(deck, (str, bytes)) and not isinstance(deck, _os.PathLike):
        text = deck.encode("utf-8", "surrogateescape") if isinstance(deck, str) else deck
        try:
            return _pevora.read_deck_text(text)
        except RunError as error:
            if isinstance(deck, str):
                _note_a_path(error, deck)
            raise
    if isinstance(deck, _os.PathLike):
        return _read_deck_file(deck)
    raise TypeError(_DECK_KINDS % type(deck).__name__)


def _note_a_path(error, text):
    """Notes, on the error of a str read as deck text, that it names a file
    or a folder: a path is given as a pathlib.Path."""
    if not text or "\n" in text:
        return
    try:
        there = _os.access(text, _os.F_OK)
    except ValueError:  # a NUL byte, or a str no file name can hold
        return
    if there:
        error.add_note("%r names a %s here, but a str is deck text and a path is a "
                       "pathlib.Path: run(pathlib.Path(%r))"
                       % (text, "folder" if _is_folder(text) else "file", text))


_DECK_KINDS = ("a deck is an os.PathLike (a deck file or a folder holding pevora.dat), "
               "the text of a deck (str or bytes) or a pevora.Deck, not %s")


def _check_deck(deck, k):
    """Refuses, before any run, decks[k] of run_many where run() would
    refuse it as an argument."""
    try:
        if isinstance(deck, _os.PathLike):
            _path(deck)
        elif not isinstance(deck, (Deck, str, bytes)):
            raise TypeError(_DECK_KINDS % type(deck).__name__)
    except (TypeError, ValueError) as e:
        raise type(e)("run_many: decks[%d]: %s" % (k, e)) from None


def _new_bar(total, unit):
    """tqdm's bar where it is installed, else None: tqdm.auto's, a widget in
    Jupyter and text on standard error elsewhere. A bar
    computes its rates and times in floats: tqdm is called in the program's
    floating-point environment (_pevora.ProgramEnvironment), so that a caller
    that has unmasked the inexact exception sees no trap."""
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return None
    with _pevora.ProgramEnvironment():
        return tqdm(total=total, unit=unit, file=_sys.stderr)


class _StepProgress:
    """A progress bar of one run's steps: tqdm's where it is installed,
    else a line of its own on standard error."""

    def __init__(self, fields):
        self.total = _pevora.estimated_steps(fields["time_step"], fields["end_time"])
        self.bar = _new_bar(self.total, "step")

    def __call__(self, steps):
        if self.bar is not None:
            with _pevora.ProgramEnvironment():
                self.bar.update(min(steps, self.total) - self.bar.n)
        else:
            _sys.stderr.write("\rpevora: step %d of %s%d" % (
                steps, "" if steps == self.total else "about ", self.total))

    def close(self, steps=None):
        if steps is not None:  # the steps the run took, more or fewer than foreseen
            self.total = steps
            if self.bar is not None:
                self.bar.total = steps
            self(steps)
        if self.bar is not None:
            with _pevora.ProgramEnvironment():
                self.bar.close()
        else:
            _sys.stderr.write("\n")


def run(deck, *, keep_every=1, progress=False):
    """Runs one deck in this process and returns its Result.

    deck: an os.PathLike (a deck file, or a folder holding pevora.dat), the
    text of a deck (str or bytes), or a pevora.Deck. A str is always the
    deck's text; give a path as pathlib.Path (the DeckError of a str that
    names a file or a folder says so in a note).

    The run is the program's: the same reader, set-up, time march and TDMA,
    in round-to-nearest with every floating-point exception masked and
    subnormals kept (on this thread only; the caller's floating-point
    environment comes back afterwards). result.time, result.x and result.u
    hold the doubles it computes, in full precision, and result.records()
    the bytes the program writes to pevora.out.

    A run stops at the end time, at the step limit, or where it blows up
    (|u| beyond 10 after a step): then result.stop is "blow-up" and it has
    fewer steps than a stable run of the deck (3 where one would take 200),
    so its arrays are shorter. A fit whose trials may blow up keeps its
    residuals' length:

        def residuals(p):
            trial = pevora.run(deck.replace(diffusivity=p[0]), keep_every=20)
            if trial.stop == "blow-up":
                return np.full(measured.u.size, 1e3)
            return (trial.u - measured.u).ravel()

    keep_every=k keeps steps k, 2k, ... and always the last, so memory holds
    the kept steps only: 8 * (node_count + 2) bytes each. A run to the step
    limit (5,000,000 steps) with 50 nodes and every step kept holds about
    2 GB.

    progress=True shows the steps: with tqdm installed, a bar of tqdm.auto
    (a widget in Jupyter, where ipywidgets is installed; text on standard
    error elsewhere), else a line of its own on standard error.

    What changes the result without a word is issued as a DeckWarning
    through the warnings module, once per run, and kept in result.warnings:
    a source or the point loss that acts on no node, a tie between two
    nodes, an unstable step, a negative time step, a profile that becomes
    NaN (as pevora --check words them; check(deck) tells more).

    Errors are exceptions, never an exit: DeckError for what the deck reader
    finds (22, 24, 39, 59, 64; for a deck given as text or as a Deck the file
    shows as "<string>"; its notes say where and the likely cause),
    RunError for the capacity checks (161),
    FileNotFoundError for a path that does not exist (nothing is created).
    Arguments it cannot take raise at once: TypeError or ValueError naming
    what is wrong (a NUL byte in a path: ValueError, as open() raises).
    Control-C stops the run, or a read of the deck that waits (a FIFO, a
    pipe), within a moment and raises KeyboardInterrupt.
    """
    keep_every = _keep_every(keep_every)
    result = _run(deck, _fields_of(deck), keep_every, progress)
    _issue(result.warnings, 2)
    return result


def _note_node_count(error, node_count):
    """Notes on a capacity error (161) of a run, where node_count lies beyond
    what a run holds, that it is the cause."""
    limit = _pevora.max_interior_nodes
    if error.number == 161 and not 1 <= node_count <= limit:
        error.add_note("node_count %d: the grid has 1 to %d interior nodes"
                       % (node_count, limit))
    return error


def _run(deck, fields, keep_every, progress):
    """The Result of a run of `deck` (its `fields`), its warnings kept in it
    but not issued."""
    interruptible = _threading.current_thread() is _threading.main_thread()
    bar = _StepProgress(fields) if progress else None
    steps = None
    try:
        outcome = _pevora.run(fields, keep_every, interruptible, bar)
        steps = outcome[3]
    except RunError as error:
        _note_node_count(error, fields["node_count"])
        raise
    finally:
        if bar is not None:
            bar.close(steps)
    return _result_of(deck, fields, keep_every, outcome)


def _result_of(deck, fields, keep_every, outcome):
    """The Result of a run of `deck` (its `fields`) from the C++ side's
    (time, x, u, steps, stop, warnings)."""
    time, x, u, steps, stop, warned = outcome
    return Result(time, x, u, steps, stop,
                  [Finding(kind, text, item=item or None) for kind, text, item in warned],
                  deck=deck if isinstance(deck, Deck) else Deck._of_fields(fields),
                  keep_every=keep_every)


def read(path):
    """Reads a result file (pevora.out) into a Result.

    Each value is the double nearest to its seven written digits (the exponent
    forms beyond 99 included). The file is read in blocks, never held as text.
    A last record cut part way, and a last step short of its records, are left
    out with a warning. Raises FileNotFoundError (or another OSError) when the
    file cannot be read, and ValueError naming the first record that is not one
    of a result file's (and for a path holding a NUL byte, as open() does).
    Control-C stops a long read, or one that waits (a FIFO, a pipe), with
    KeyboardInterrupt.
    """
    name = _path(path)
    try:
        time, x, u, notes = _pevora.read(_os.fsencode(name))
    except OSError as e:
        raise OSError(e.errno, e.strerror, name) from None
    except ValueError as e:
        raise ValueError("%s: %s" % (_os.fsdecode(name), e)) from None
    left_out = [Finding(kind, "%s: %s" % (_os.fsdecode(name), text)) for kind, text in notes]
    _issue(left_out, 2, UserWarning)
    return Result(time, x, u, steps=time.shape[0], warnings=left_out)


@_dataclasses.dataclass(frozen=True)
class Forecast:
    """What a run of a deck would take, found by marching it in memory.

    steps      the steps it takes, each writing node_count + 2 records
    records    the records of pevora.out, 47 bytes each
    bytes      the size of pevora.out
    stop       "end time", "step limit" or "blow-up": the rule that ends it
    last_time  the time of the last step
    estimate   True where the march in memory stopped at its budget (about
               a second's march) and the rest was extrapolated
    """

    steps: int
    records: int
    bytes: int
    stop: str
    last_time: float
    estimate: bool


@_dataclasses.dataclass(frozen=True, eq=False)
class Check:
    """What pevora --check tells about a deck, as values.

    status    --check's exit status: 0 when a run would go ahead with nothing
              to warn about, 1 with warnings, else the number of the error a
              run would end with
    deck      the Deck as read, or None where the reader could not read it
              whole
    forecast  a Forecast, or None for a deck a run fails on
    stable    whether no mode of the step grows in magnitude beyond what
              the model itself does (None without a grid)
    growth    the largest magnitude of the step's eigenvalues, point loss
              and ties included (None without a grid)
    warnings  the Findings that make the status 1, in --check's order
    notes     Findings for the reader that leave the status as it is; for a
              deck a run fails on, its likely causes
    error     the DeckError or RunError a run would raise, with its notes,
              or None
    text      what --check prints (also str() of it), the deck named
              pevora.dat; for people, and it may change between versions
    """

    status: int
    deck: object
    forecast: object
    stable: object
    growth: object
    warnings: tuple
    notes: tuple
    error: object
    text: str

    def __str__(self):
        return self.text


def check(deck):
    """Tells what pevora --check tells about a deck, as a Check, without
    running it: the forecast of the run (steps, records, bytes, stop rule),
    its warnings and notes, each with its kind, text, and its line, column
    and item where known, and the error a run would end with.

    deck: what run() takes (an os.PathLike of a deck file or a folder
    holding pevora.dat, the text of a deck as str or bytes, a pevora.Deck).
    A deck the reader finds wanting does not raise: its DeckError is the
    Check's error, and its status the error's number. Arguments check()
    cannot take raise as run()'s do, and so does a path that cannot be read
    (FileNotFoundError, ...). The forecast marches the deck in memory up to
    about a second's worth; control-C stops a read of the deck that waits.
    For a pevora.dat (or a folder holding one), the free space of its folder
    is asked for, as --check asks in its own folder, and the text names it
    by its full path; other decks are named pevora.dat.
    """
    if isinstance(deck, Deck):
        text, name, folder = deck.text().encode(), b"<string>", b""
    elif isinstance(deck, (str, bytes)) and not isinstance(deck, _os.PathLike):
        text = deck.encode("utf-8", "surrogateescape") if isinstance(deck, str) else deck
        name, folder = b"<string>", b""
    elif isinstance(deck, _os.PathLike):
        path = _deck_path(deck)
        name = _os.fsencode(_os.path.abspath(path))
        try:
            text = _pevora.file_bytes(name)
        except OSError as e:
            raise OSError(e.errno, e.strerror, path) from None
        # --check's text names the deck pevora.dat of its folder, whose free
        # space it asks for: so for such a deck only.
        folder = _os.path.dirname(name) if _os.path.basename(name) == b"pevora.dat" else b""
    else:
        raise TypeError(_DECK_KINDS % type(deck).__name__)
    status, said, fields, forecast, stability, warned, noted, error = \
        _pevora.check(text, folder)
    stable = growth = None
    if stability is not None:
        _, growth, stable = stability
    return Check(status=status,
                 deck=Deck._of_fields(fields) if fields is not None else None,
                 forecast=Forecast(*forecast) if forecast is not None else None,
                 stable=stable, growth=growth,
                 warnings=tuple(Finding(*w) for w in warned),
                 notes=tuple(Finding(*n) for n in noted),
                 error=_check_error(error, text, name) if error is not None else None,
                 text=said)


def _check_error(error, text, name):
    """The exception that a run of the deck would raise, as check() found it."""
    stage, number, report, line, _, _, _, _, capacity, _ = error
    if stage == "read":
        try:
            _pevora.read_deck_text(text, name)
        except RunError as read_error:
            return read_error
    # A capacity check (161): the report has no file in it.
    e = RunError(number, "severe", report, "pevora: severe (%d): %s" % (number, report))
    e.add_note("at line %d: %s" % (line, capacity) if line else capacity)
    return e


def _run_one(deck, keep_every):
    """One deck of run_many on an executor: its Result, its warnings kept in
    it for the caller to issue, or the exception in its place."""
    try:
        return _run(deck, _fields_of(deck), keep_every, False)
    except Exception as e:  # noqa: BLE001 - whatever a deck meets stands in its place
        return e


def run_many(decks, *, workers=None, executor=None, progress=False, keep_every=1, lanes=None):
    """Runs many decks and returns their Results in the order of the decks.

    A deck that fails has its exception (DeckError, RunError,
    FileNotFoundError, ...) in its place in the list, and the others run on.

    Without an executor the decks run on `workers` threads of this process,
    each run on its own state, without the interpreter's lock: workers=None
    means the CPUs this process may use (os.sched_getaffinity, so a Slurm
    allocation or taskset is respected). Control-C stops every run and raises
    KeyboardInterrupt.

    On the threads each worker marches several decks side by side, one in
    each lane of the machine's vectors, and gives a lane the next deck as
    soon as its deck ends: every Result is run()'s to the last bit whatever
    the lanes. lanes=None takes the widest the machine has (8 with AVX-512,
    4 with AVX2, else 2: see widest_lanes()); lanes=1 runs one deck at a time
    on each worker; 2, 4 or 8 asks for that many (ValueError where the
    machine has not got them).

    executor: any concurrent.futures.Executor, e.g. a ProcessPoolExecutor or
    a dask.distributed Client, whose workers import pevora; each deck is one
    task (decks, Results and the exceptions pickle).

    progress=True shows a bar of the decks done, as run() shows its steps
    (tqdm.auto's where tqdm is installed). keep_every is run()'s, for every deck.

    Each run's warnings are issued as run() issues them, here in the caller,
    in the order of the decks, once the runs are done: those of a run on an
    executor's worker come back with its Result.

    While the call runs, the memory of Results dropped meanwhile is taken for
    the next ones (at most one block a worker); what is left of it is given
    back to the system when the call returns.

    Arguments it cannot take raise at once, before any deck runs, as run()'s
    do: keep_every, workers, lanes, and a deck of no kind run() takes or a
    path holding a NUL byte (TypeError or ValueError naming decks[k]).
    """
    try:
        decks = list(decks)
    except TypeError:
        raise TypeError("run_many: decks must be an iterable of decks, not %s"
                        % type(decks).__name__) from None
    keep_every = _keep_every(keep_every)
    if executor is None:
        if workers is None:
            workers = len(_os.sched_getaffinity(0)) if hasattr(_os, "sched_getaffinity") \
                else (_os.cpu_count() or 1)
        workers = _integer("run_many", "workers", workers)
        if workers < 1:
            raise ValueError("run_many: workers must be at least 1, not %d" % workers)
    lanes = _lanes("run_many", lanes)
    for k, deck in enumerate(decks):
        _check_deck(deck, k)
    bar = _DeckProgress(len(decks)) if progress else None
    try:
        if executor is not None:
            results = _run_on_executor(executor, decks, keep_every, bar)
        else:
            workers = min(workers, max(1, len(decks)))
            with _pevora.KeptBlocks(workers):
                results = _run_on_threads(decks, workers, keep_every, lanes, bar)
    finally:
        if bar is not None:
            bar.close()
    for result in results:
        if isinstance(result, Result):
            _issue(result.warnings, 2)
    return results


def run_batch(decks, *, progress=False, keep_every=1, lanes=None):
    """Runs many decks on this thread, side by side in the lanes of the
    machine's vectors, and returns their Results in the order of the decks:
    run_many(decks, workers=1, ...), with run_many's lanes, errors in place
    of their decks, warnings, progress and control-C."""
    return run_many(decks, workers=1, progress=progress, keep_every=keep_every, lanes=lanes)


def widest_lanes():
    """The most decks this machine's vectors march side by side: 8 with
    AVX-512, 4 with AVX2, else 2."""
    return _pevora.widest_lanes()


def _lanes(function, lanes):
    if lanes is None:
        return _pevora.widest_lanes()
    lanes = _integer(function, "lanes", lanes)
    if lanes not in (1, 2, 4, 8):
        raise ValueError("%s: lanes must be 1, 2, 4 or 8, not %d" % (function, lanes))
    if lanes > 1 and not _pevora.lanes_available(lanes):
        raise ValueError("%s: this machine marches at most %d lanes, not %d"
                         % (function, _pevora.widest_lanes(), lanes))
    return lanes


def _run_on_threads(decks, workers, keep_every, lanes, bar):
    results = [None] * len(decks)

    def advance():
        if bar is not None:
            bar.advance()

    # What the workers need of each deck, made here: its fields, or for a
    # deck given as a path the deck file they read. A deck that fails here
    # has its exception in its place at once.
    given = []
    names = {}  # the deck file of each deck given as a path, as errors name it
    for k, deck in enumerate(decks):
        try:
            if isinstance(deck, _os.PathLike):
                names[k] = _deck_path(deck)
                given.append((k, _deck_file_bytes(names[k])))
            else:
                given.append((k, _fields_of(deck)))
        except Exception as e:  # noqa: BLE001 - whatever a deck meets stands in its place
            results[k] = e
            advance()

    # The workers are threads of the binding's, which never take the
    # interpreter's lock: each outcome is made a Result here, as it comes.
    # Control-C raises in sweep.next(), and close() stops the workers and
    # waits for them before the call returns or raises.
    sweep = _pevora.Sweep(given, keep_every, lanes)
    try:
        sweep.start(workers)
        while (done := sweep.next()) is not None:
            k, fields, outcome = done
            if isinstance(outcome, int):  # the deck file would not open: its errno
                results[k] = OSError(outcome, _os.strerror(outcome), names[k])
            elif isinstance(outcome, BaseException):
                results[k] = outcome if fields is None else \
                    _note_node_count(outcome, fields["node_count"])
            else:
                results[k] = _result_of(decks[k], fields, keep_every, outcome)
            advance()
    finally:
        sweep.close()
    return results


def _run_on_executor(executor, decks, keep_every, bar):
    futures = [executor.submit(_run_one, deck, keep_every) for deck in decks]
    results = []
    try:
        for future in futures:
            results.append(future.result())
            if bar is not None:
                bar.advance()
    except BaseException:
        for future in futures:
            future.cancel()
        raise
    return results


class _DeckProgress:
    """A bar of the decks done: tqdm's, else a line on standard error."""

    def __init__(self, total):
        self.total = total
        self.done = 0
        self.lock = _threading.Lock()
        self.bar = _new_bar(total, "deck")

    def advance(self):
        with self.lock:
            self.done += 1
            if self.bar is not None:
                with _pevora.ProgramEnvironment():
                    self.bar.update(1)
            else:
                _sys.stderr.write("\rpevora: %d of %d decks" % (self.done, self.total))

    def close(self):
        if self.bar is not None:
            with _pevora.ProgramEnvironment():
                self.bar.close()
        else:
            _sys.stderr.write("\n")


def to_xarray(results):
    """A sweep's Results as one xarray Dataset, for a sequence of Results
    such as run_many's: its variable u over the dimensions case, step and
    node (decks may differ in node count and time step).

    Coordinates: time(case, step) and x(case, node), NaN where a case kept
    fewer steps or has fewer nodes (as u is); step_number(case, step), the
    kept steps' numbers (0 beyond a case's); kept_steps(case), steps(case)
    (taken) and stop(case) ("" for a result file); and each deck field that
    differs between the decks as field(case) (the sources, where they
    differ, as source_position(case, source) and source_strength(case,
    source), NaN-padded, with source_count(case)). The fields all decks
    share, and pevora's version, are attributes. A failed deck's exception
    is refused (TypeError naming its index): leave it out first, e.g.
    [r for r in results if isinstance(r, pevora.Result)]. Written with
    to_netcdf, every double reads back unchanged. Needs xarray (Debian:
    python3-xarray).
    """
    from . import _xarray
    return _xarray.of_results(results)
