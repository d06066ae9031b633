"""An independent reference of the model, written from the manual's "The
step as computed" alone, line for line, in plain Python floats (IEEE
doubles, round to nearest): the same names, each bracket formed on its own.
Slow, and only for the small decks of the tests; it must give every double
of a run bit for bit."""

import math

KMAX_STEPS = 5_000_000


def div(a, b):
    """a / b as IEEE division, a zero divisor included (Python raises)."""
    try:
        return a / b
    except ZeroDivisionError:
        if a != a or a == 0.0:
            return math.nan
        return math.inf if (a > 0) == (math.copysign(1.0, b) > 0) else -math.inf


class SetUp:
    """The lines computed once, before the first step, for a pevora.Deck."""

    def __init__(self, deck):
        n = deck.node_count
        ell, D, kappa, rho = deck.length, deck.diffusivity, deck.decay, deck.rate_factor
        theta, dt, kappa_p, Xp = deck.theta, deck.time_step, deck.point_decay, deck.point_position
        self.h = div(ell, float(n + 1))
        self.w = 1.0 - theta
        self.s = rho * dt
        self.h2 = self.h * self.h
        self.x = [0.0] * (n + 2)
        self.u = [0.0] * (n + 2)
        self.x[n + 1] = ell
        self.a, self.b, self.c = [0.0] * (n + 1), [0.0] * (n + 1), [0.0] * (n + 1)
        self.source_node = [0] * len(deck.sources)
        self.point_node = 0
        s, h2 = self.s, self.h2
        for i in range(1, n + 1):
            self.u[i] = 1.0
            self.x[i] = float(i) * self.h
            h_half = self.h * 0.5
            for j, (X_j, _) in enumerate(deck.sources):
                if abs(X_j - self.x[i]) <= h_half:
                    self.source_node[j] = i
            if abs(Xp - self.x[i]) <= h_half:
                self.point_node = i
            e_i = kappa_p if self.point_node == i else 0.0
            self.a[i] = -div((s * theta) * D, h2)
            self.b[i] = ((s * theta) * ((div(D * 2.0, h2) + kappa) + e_i)) + 1.0
            self.c[i] = self.a[i]
        self.t = 0.0


def step(deck, m):
    """One step: m.t and m.u(1..N) advanced in place."""
    n = deck.node_count
    D, kappa, kappa_p = deck.diffusivity, deck.decay, deck.point_decay
    s, w, h2, u, a, b, c = m.s, m.w, m.h2, m.u, m.a, m.b, m.c
    m.t = m.t + deck.time_step
    d = [0.0] * (n + 1)
    for i in range(1, n + 1):
        delta = (u[i + 1] - (u[i] * 2.0)) + u[i - 1]
        e_final = kappa_p if m.point_node == i else 0.0
        f = div(D * delta, h2) - ((kappa + e_final) * u[i])
        d[i] = ((s * w) * f) + u[i]
        for j, (_, S_j) in enumerate(deck.sources):
            if m.source_node[j] == i:
                d[i] = (s * S_j) + d[i]
    p, q, beta = [0.0] * (n + 1), [0.0] * (n + 1), [0.0] * (n + 1)
    beta[1] = div(1.0, b[1])
    p[1] = beta[1] * c[1]
    q[1] = beta[1] * d[1]
    for i in range(2, n + 1):
        beta[i] = div(1.0, b[i] - (a[i] * p[i - 1]))
        p[i] = beta[i] * c[i]
        q[i] = (d[i] - (a[i] * q[i - 1])) * beta[i]
    u[n] = q[n]
    for i in range(n - 1, 0, -1):
        u[i] = q[i] - (p[i] * u[i + 1])


def march(deck, max_steps=KMAX_STEPS):
    """(times, x, profiles, stop) of every step, with the three stop rules
    tested in order after each step; node counts 1..50 only."""
    m = SetUp(deck)
    times, profiles = [], []
    for _ in range(max_steps):
        step(deck, m)
        times.append(m.t)
        profiles.append(list(m.u))
        peak = 0.0
        for value in m.u:
            if abs(value) > peak:
                peak = abs(value)
        if peak > 10.0:
            return times, m.x, profiles, "blow-up"
        if m.t >= deck.end_time:
            return times, m.x, profiles, "end time"
    return times, m.x, profiles, "step limit"
