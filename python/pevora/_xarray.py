"""Results as xarray's labelled arrays: one run over time and x, a sweep
over case, step and node. Attributes hold scalars, strings and 1-D arrays
only, as NetCDF takes them."""

import dataclasses as _dataclasses

import numpy as _np

from . import _pevora
from ._result import Result


def _deck_attributes(deck):
    """A deck's fields as NetCDF attributes: the sources as two arrays."""
    attributes = {}
    for field in _dataclasses.fields(deck):
        value = getattr(deck, field.name)
        if field.name == "sources":
            attributes["source_position"] = _np.array([p for p, _ in value], dtype=_np.float64)
            attributes["source_strength"] = _np.array([s for _, s in value], dtype=_np.float64)
        else:
            attributes[field.name] = value
    return attributes


def _run_attributes(result):
    attributes = {"steps": result.steps}
    if result.stop is not None:
        attributes["stop"] = result.stop
    attributes["pevora_version"] = _pevora.__version__
    return attributes


def of_result(result):
    import xarray
    attributes = _deck_attributes(result.deck) if result.deck is not None else {}
    attributes.update(_run_attributes(result))
    return xarray.DataArray(
        result.u, dims=("time", "x"), name="u",
        coords={"time": ("time", result.time), "x": ("x", result.x),
                "step": ("time", result.step)},
        attrs=attributes)


def _padded(rows, width, fill, dtype):
    out = _np.full((len(rows), width), fill, dtype=dtype)
    for k, row in enumerate(rows):
        out[k, :len(row)] = row
    return out


def of_results(results):
    import xarray
    if isinstance(results, Result):
        raise TypeError("to_xarray: results must be a sequence of Results; for one, "
                        "result.to_xarray()")
    try:
        results = list(results)
    except TypeError:
        raise TypeError("to_xarray: results must be a sequence of Results, not %s"
                        % type(results).__name__) from None
    for k, r in enumerate(results):
        if not isinstance(r, Result):
            raise TypeError("to_xarray: results[%d] is a %s, not a Result: leave a failed "
                            "deck out first" % (k, type(r).__name__))
    if not results:
        raise ValueError("to_xarray: no results")
    cases = len(results)
    steps = max(r.time.shape[0] for r in results)
    nodes = max(r.x.shape[0] for r in results)
    u = _np.full((cases, steps, nodes), _np.nan)
    for k, r in enumerate(results):
        u[k, :r.u.shape[0], :r.u.shape[1]] = r.u
    coords = {
        "case": ("case", _np.arange(cases, dtype=_np.int64)),
        "time": (("case", "step"), _padded([r.time for r in results], steps, _np.nan,
                                           _np.float64)),
        "x": (("case", "node"), _padded([r.x for r in results], nodes, _np.nan, _np.float64)),
        "step_number": (("case", "step"), _padded([r.step for r in results], steps, 0,
                                                  _np.int64)),
        "kept_steps": ("case", _np.array([r.time.shape[0] for r in results], dtype=_np.int64)),
        "steps": ("case", _np.array([r.steps for r in results], dtype=_np.int64)),
        "stop": ("case", _np.array([r.stop or "" for r in results], dtype=str)),
    }
    attributes = {}
    if all(r.deck is not None for r in results):
        fields = [_dataclasses.asdict(r.deck) for r in results]
        for name in fields[0]:
            values = [f[name] for f in fields]
            if all(v == values[0] for v in values):
                if name == "sources":
                    attributes.update({key: value for key, value in
                                       _deck_attributes(results[0].deck).items()
                                       if key.startswith("source_")})
                else:
                    attributes[name] = values[0]
            elif name == "sources":
                width = max(len(v) for v in values)
                coords["source_count"] = ("case", _np.array([len(v) for v in values],
                                                            dtype=_np.int64))
                coords["source_position"] = (("case", "source"), _padded(
                    [[p for p, _ in v] for v in values], width, _np.nan, _np.float64))
                coords["source_strength"] = (("case", "source"), _padded(
                    [[s for _, s in v] for v in values], width, _np.nan, _np.float64))
            else:
                coords[name] = ("case", _np.array(values))
    attributes["pevora_version"] = _pevora.__version__
    return xarray.Dataset({"u": (("case", "step", "node"), u)}, coords=coords,
                          attrs=attributes)
