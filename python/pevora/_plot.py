"""A Result drawn with matplotlib: the profile at a few times above a
position-time map of u, the two panels of pevora-plot."""

import numpy as _np

MAP_ROWS = 400  # at most this many kept steps are drawn in the map
PROFILES = 6


def _count(n, word):
    return "%d %s%s" % (n, word, "" if n == 1 else "s")


def _default_rows(kept):
    """The first kept step, the last, and a few evenly spaced between them."""
    count = min(kept, PROFILES)
    if count == 1:
        return [0]
    return sorted({round(i * (kept - 1) / (count - 1)) for i in range(count)})


def _rows_at(result, times):
    """The kept steps nearest to `times`, each once, in the order given;
    ValueError for a time beyond half a step of the run's kept times."""
    try:
        wanted = [float(t) for t in times]
    except (TypeError, ValueError):
        raise TypeError("Result.plot: times must be a sequence of numbers") from None
    if not wanted:
        raise ValueError("Result.plot: times needs at least one time")
    first, last = result.time[0], result.time[-1]
    half = abs(result.deck.time_step if result.deck is not None else first) / 2 * (1 + 1e-9)
    lo, hi = min(first, last) - half, max(first, last) + half
    bad = [t for t in wanted if not lo <= t <= hi]
    if bad:
        raise ValueError("Result.plot: times %s %s outside the run, whose kept steps go from "
                         "t = %.7g to t = %.7g; give times from %.7g to %.7g"
                         % (", ".join("%.7g" % t for t in bad),
                            "is" if len(bad) == 1 else "are", first, last, lo, hi))
    rows = []
    for t in wanted:
        distance = _np.abs(result.time - t)
        k = int(_np.argmin(_np.where(_np.isnan(distance), _np.inf, distance)))
        if k not in rows:
            rows.append(k)
    return rows


def _edges(values, half=None):
    """The edges of the cells centred on `values`: half-way between two, as
    far beyond each end; for one value, `half` (else half of it) each way."""
    if values.shape[0] == 1:
        h = half if half else (abs(values[0]) / 2 or 0.5)
        return _np.array([values[0] - h, values[0] + h])
    middle = (values[:-1] + values[1:]) / 2
    return _np.concatenate(([2 * values[0] - middle[0]], middle, [2 * values[-1] - middle[-1]]))


def plot(result, log=False, times=None, size=(10.0, 11.0)):
    from matplotlib import colors
    from matplotlib.figure import Figure

    kept = result.time.shape[0]
    if kept == 0:
        raise ValueError("Result.plot: no steps to draw")
    rows = _default_rows(kept) if times is None else _rows_at(result, times)
    u = _np.array(result.u, dtype=_np.float64)
    u[~_np.isfinite(u)] = _np.nan
    note = ""
    if log:
        # The two ends are always 0; every value not above 0 is left out.
        left_out = int(_np.count_nonzero(~(u[:, 1:-1] > 0)))
        u[:, [0, -1]] = _np.nan
        u[~(u > 0)] = _np.nan
        note = " (log scale, the two ends left out%s)" % (
            ", %s not above 0 left out" % _count(left_out, "value") if left_out else "")

    figure = Figure(figsize=size, layout="constrained")
    top, bottom = figure.subplots(2, 1)
    title = "pevora result: %s, %s" % (_count(result.node_count, "interior node"),
                                       _count(result.steps, "step"))
    if result.stop is not None:
        title += ", stop: %s" % result.stop
    figure.suptitle(title)

    for k in rows:
        top.plot(result.x, u[k], marker="o", markersize=3, linewidth=1.5,
                 label="t = %.7g" % result.time[k])
    top.set_title("profile u(x) at selected times" + note)
    top.set_xlabel("position x")
    top.set_ylabel("value u")
    top.grid(True)
    if log and _np.isfinite(u[rows]).any():
        top.set_yscale("log")
    top.legend(loc="best", fontsize="small")

    stride = max(1, -(-kept // MAP_ROWS))
    drawn = sorted(set(range(0, kept, stride)) | {kept - 1})
    cells = u[drawn]
    bottom.set_title("position-time map of u" + note)
    bottom.set_xlabel("position x")
    bottom.set_ylabel("time t")
    finite = cells[_np.isfinite(cells)]
    if finite.size == 0 or not _np.isfinite(result.x).all():
        what = "positive values" if log else "values"
        bottom.text(0.5, 0.5, "no finite positions, times or %s to map" % what,
                    ha="center", va="center", transform=bottom.transAxes)
        return figure
    lo, hi = float(finite.min()), float(finite.max())
    if log:
        norm, cmap = colors.LogNorm(vmin=lo, vmax=hi), "cividis"
    elif lo < 0 < hi:
        # Values of both signs: white at zero, blue below, red above.
        reach = max(-lo, hi)
        norm, cmap = colors.Normalize(vmin=-reach, vmax=reach), "RdBu_r"
    else:
        norm, cmap = colors.Normalize(vmin=lo, vmax=hi), "OrRd" if hi > 0 else "Blues_r"
    step = result.deck.time_step / 2 if result.deck is not None else None
    mesh = bottom.pcolormesh(_edges(result.x), _edges(result.time[drawn], step),
                             _np.ma.masked_invalid(cells), shading="flat", norm=norm, cmap=cmap)
    figure.colorbar(mesh, ax=bottom, label="u")
    return figure
