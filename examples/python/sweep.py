#!/usr/bin/env python3
"""A sweep over theta and the time step: how far each scheme's value at the
middle of the rod, at t = 0.5, lies from the finest run's, and where the
explicit scheme goes unstable.

    python3 examples/python/sweep.py
"""

import pevora

# Nine interior nodes (spacing 0.1), one source in the middle, a point loss.
base = pevora.Deck(length=1.0, diffusivity=1.0, node_count=9,
                   sources=[(0.5, 2.0)], point_position=0.3, point_decay=5.0)


def at_half(deck, dt):
    """The deck with time step dt, ending at t = 0.5: the time is a sum of
    steps, so the end time goes half a step below the last time wanted."""
    return deck.replace(time_step=dt, end_time=0.5 - dt / 2)


thetas = [0.0, 0.5, 1.0]
time_steps = [0.01, 0.005, 0.0025, 0.001, 0.0005]

decks = [at_half(base.replace(theta=theta), dt) for theta in thetas for dt in time_steps]
finest = pevora.run(at_half(base, 0.0001), keep_every=10**9)
reference = finest.at(0.5)[-1]

print("u(0.5, %.6g) of the finest run (theta 0.5, dt 1e-4): %.10f" % (finest.time[-1], reference))
print("%6s %8s %10s %7s %14s %10s" % ("theta", "dt", "stop", "steps", "u(0.5, end)", "error"))
# Only the last step of each run is needed: keep_every beyond the step count.
for result in pevora.run_many(decks, keep_every=10**9):
    deck, value = result.deck, result.at(0.5)[-1]
    error = "" if result.stop == "blow-up" else "%10.2e" % abs(value - reference)
    print("%6.2f %8.4f %10s %7d %14.6e %10s" % (deck.theta, deck.time_step, result.stop,
                                                 result.steps, value, error))
