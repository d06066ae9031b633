"""An independent reference of the model, written from its description in
plain Python floats (IEEE doubles, round to nearest): set-up, the time march
and the tridiagonal elimination, each expression in the order and grouping
the model fixes. Slow, and only for the small decks of the tests."""

import math

KMAX_STEPS = 5_000_000


def div(a, b):
    """a / b as IEEE division, a zero divisor included."""
    try:
        return a / b
    except ZeroDivisionError:
        if a != a or a == 0.0:
            return math.nan
        return math.inf if (a > 0) == (math.copysign(1.0, b) > 0) else -math.inf


def set_up(d):
    """(x, u, a, b, c, source_node, point_node, spacing_sq, step_factor,
    explicit_weight) of a deck given as a pevora.Deck."""
    n = d.node_count
    last = n + 1
    spacing = div(d.length, float(last))
    explicit_weight = 1.0 - d.theta
    step_factor = d.rate_factor * d.time_step
    spacing_sq = spacing * spacing
    x = [0.0] * (n + 2)
    u = [0.0] * (n + 2)
    x[last] = d.length
    a = [0.0] * (n + 1)
    b = [0.0] * (n + 1)
    c = [0.0] * (n + 1)
    source_node = [0] * len(d.sources)
    point_node = 0
    for i in range(1, n + 1):
        u[i] = 1.0
        x[i] = float(i) * spacing
        half_spacing = spacing * 0.5
        for j, (position, _) in enumerate(d.sources):
            if abs(position - x[i]) <= half_spacing:
                source_node[j] = i
        if abs(d.point_position - x[i]) <= half_spacing:
            point_node = i
        e = d.point_decay if i == point_node else 0.0
        a[i] = -div((step_factor * d.theta) * d.diffusivity, spacing_sq)
        b[i] = ((step_factor * d.theta)
                * ((div(d.diffusivity * 2.0, spacing_sq) + d.decay) + e)) + 1.0
        c[i] = a[i]
    return x, u, a, b, c, source_node, point_node, spacing_sq, step_factor, explicit_weight


def tdma(a, b, c, d, n):
    p = [0.0] * (n + 1)
    q = [0.0] * (n + 1)
    beta = div(1.0, b[1])
    p[1] = beta * c[1]
    q[1] = beta * d[1]
    for i in range(2, n + 1):
        den = b[i] - (a[i] * p[i - 1])
        r = div(1.0, den)
        p[i] = r * c[i]
        q[i] = (d[i] - (a[i] * q[i - 1])) * r
    x = [0.0] * (n + 1)
    x[n] = q[n]
    for k in range(1, n):
        i = n - k
        x[i] = q[i] - (p[i] * x[i + 1])
    return x


def march(deck, max_steps=KMAX_STEPS):
    """(times, x, profiles, stop) of every step, stopping as the model does;
    node counts 1..50 only."""
    n = deck.node_count
    x, u, a, b, c, source_node, point_node, spacing_sq, step_factor, explicit_weight = \
        set_up(deck)
    times, profiles = [], []
    time = 0.0
    for _ in range(max_steps):
        time = time + deck.time_step
        d = [0.0] * (n + 1)
        for i in range(1, n + 1):
            s2 = (u[i + 1] - (u[i] * 2.0)) + u[i - 1]
            e = deck.point_decay if i == point_node else 0.0
            loss = (deck.decay + e) * u[i]
            rate = div(deck.diffusivity * s2, spacing_sq) - loss
            d[i] = ((step_factor * explicit_weight) * rate) + u[i]
            for j, (_, strength) in enumerate(deck.sources):
                if source_node[j] == i:
                    d[i] = (step_factor * strength) + d[i]
        solution = tdma(a, b, c, d, n)
        peak = 0.0
        for i in range(1, n + 1):
            u[i] = solution[i]
        for i in range(0, n + 2):
            if abs(u[i]) > peak:
                peak = abs(u[i])
        times.append(time)
        profiles.append(list(u))
        if peak > 10.0:
            return times, x, profiles, "blow-up"
        if time >= deck.end_time:
            return times, x, profiles, "end time"
    return times, x, profiles, "step limit"
