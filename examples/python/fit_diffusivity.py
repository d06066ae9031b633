#!/usr/bin/env python3
"""Fits the diffusivity of a rod to a measured profile with scipy.optimize.

The "measurement" here is a result file written with a diffusivity of 0.37
and read back with its seven digits, as a file from the program would be;
the fit runs pevora in-process for every trial value and recovers 0.37.
A trial that blows up (|u| beyond 10 after a step) stops there, with fewer
steps than the measurement: its residuals are made the same length.

    python3 examples/python/fit_diffusivity.py
"""

import os
import sys
import tempfile
import warnings

import numpy as np
from scipy import optimize

import pevora

TRUE_DIFFUSIVITY = 0.37
deck = pevora.Deck(length=1.0, diffusivity=TRUE_DIFFUSIVITY, node_count=19, time_step=0.001,
                   end_time=0.2, theta=1.0, sources=[(0.5, 2.0)], point_position=0.25,
                   point_decay=3.0)

# The measured profiles: every 20th step of the run, through a result file.
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "pevora.out")
    with open(path, "wb") as f:
        f.write(pevora.run(deck, keep_every=20).records())
    measured = pevora.read(path)


# How a blow-up looks: the explicit scheme (theta = 0) at a diffusivity far
# beyond its stable step stops after 3 steps; kept every 20th, that is the
# last step alone, against the measurement's 10.
with warnings.catch_warnings():
    warnings.simplefilter("ignore", pevora.DeckWarning)  # "an unstable explicit scheme ..."
    blown = pevora.run(deck.replace(theta=0.0, diffusivity=5.0), keep_every=20)
print("a trial that blows up: stop %r, %d steps, %d kept against %d"
      % (blown.stop, blown.steps, blown.u.shape[0], measured.u.shape[0]))

TOO_FAR = 1e3  # a blown-up trial's residual at each value: far beyond any other


def residuals(parameters):
    trial = pevora.run(deck.replace(diffusivity=parameters[0]), keep_every=20)
    if trial.stop == "blow-up":  # shorter arrays: keep the residuals' length
        return np.full(measured.u.size, TOO_FAR)
    return (trial.u - measured.u).ravel()


fit = optimize.least_squares(residuals, x0=[1.0], bounds=([0.01], [10.0]), x_scale=[0.1],
                             diff_step=[1e-6])
found = fit.x[0]
print("diffusivity: fitted %.7f, true %.7f, %d runs" % (found, TRUE_DIFFUSIVITY, fit.nfev))
if abs(found - TRUE_DIFFUSIVITY) > 1e-5 * TRUE_DIFFUSIVITY:
    sys.exit("the fit did not recover the diffusivity")
print("recovered")
