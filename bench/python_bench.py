"""The Python package's benchmark (run by bench/run_python.sh): an in-process
run against running the program and reading its file, node-steps per second
of run() and of run_batch's lanes on one core, run_many's scaling with
threads against a one-thread baseline timed in the same rounds (beside k
processes running the same decks: what the hardware gives independent
runs), pevora.read's throughput, and the peers a numpy user would write: a loop of scipy.linalg.solve_banded per step, and numpy.loadtxt on
pevora-table's output. Each part checks its output before it is timed;
figures are medians of the rounds, ratios within this run."""

import argparse
import hashlib
import multiprocessing
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import pevora


def median_time(call, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def batch_in_processes(deck, count, processes, keep_every):
    """The seconds each of `processes` processes takes for run_batch of
    `count` copies of the deck, all started together: what the machine gives
    independent processes, which share nothing but the hardware."""
    context = multiprocessing.get_context("fork")
    start = context.Barrier(processes)
    with context.Pool(processes, initializer=_keep_barrier, initargs=(start,)) as pool:
        return pool.map(_timed_batch, [(deck, count, keep_every)] * processes, chunksize=1)


_barrier = None


def _keep_barrier(barrier):
    global _barrier
    _barrier = barrier


def _timed_batch(job):
    deck, count, keep_every = job
    # Past the fork's first touches of the package's own memory, not of the
    # kept profiles': those are fresh memory, as the threads' are.
    pevora.run_batch([deck.replace(end_time=deck.time_step)] * count)
    _barrier.wait()
    began = time.perf_counter()
    pevora.run_batch([deck] * count, keep_every=keep_every)
    return time.perf_counter() - began


def recorded_sums(decks):
    sums = {}
    with open(os.path.join(decks, "SHA256SUMS")) as f:
        for line in f:
            digest, name = line.split()
            sums[name] = digest
    return sums


def banded_march(deck):
    """The scheme as a numpy user writes it: the right-hand side with array
    operations, scipy.linalg.solve_banded per step; every step kept."""
    from scipy.linalg import solve_banded
    n = deck.node_count
    h = deck.length / (n + 1)
    x = np.arange(n + 2) * h
    x[-1] = deck.length
    sf = deck.rate_factor * deck.time_step
    point = np.zeros(n + 2)
    half = h * 0.5
    sources = np.zeros(n + 2)
    for i in range(1, n + 1):
        if abs(deck.point_position - x[i]) <= half:
            point[:] = 0.0
            point[i] = deck.point_decay
        for position, strength in deck.sources:
            if abs(position - x[i]) <= half:
                sources[i] += sf * strength
    loss = deck.decay + point[1:-1]
    ab = np.zeros((3, n))
    ab[0, 1:] = ab[2, :-1] = -(sf * deck.theta * deck.diffusivity) / (h * h)
    ab[1] = sf * deck.theta * (2.0 * deck.diffusivity / (h * h) + loss) + 1.0
    u = np.zeros(n + 2)
    u[1:-1] = 1.0
    steps = []
    t = 0.0
    while True:
        t += deck.time_step
        s2 = u[2:] - 2.0 * u[1:-1] + u[:-2]
        rate = deck.diffusivity * s2 / (h * h) - loss * u[1:-1]
        d = sf * (1.0 - deck.theta) * rate + u[1:-1] + sources[1:-1]
        u = u.copy()
        u[1:-1] = solve_banded((1, 1), ab, d)
        steps.append(u)
        if np.max(np.abs(u)) > 10.0 or t >= deck.end_time or len(steps) >= 5_000_000:
            return np.array(steps)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--decks", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="small decks, one round: CI's check")
    args = parser.parse_args()
    rounds = 1 if args.quick else args.rounds
    size = "small" if args.quick else "large"
    program = os.path.join(args.build, "pevora")
    table = os.path.join(args.build, "pevora-table")
    deck = pevora.Deck.read(os.path.join(args.decks, size + ".dat"))
    sums = recorded_sums(args.decks)
    rows = []

    scratch = tempfile.mkdtemp(prefix="pevora-python-bench-")
    try:
        # --- checks ---------------------------------------------------------
        result = pevora.run(deck)
        records = result.records()
        if hashlib.sha256(records).hexdigest() != sums[size + ".out"]:
            sys.exit("python_bench: run(%s).records() differs from the recorded result" % size)
        shutil.copy(os.path.join(args.decks, size + ".dat"), os.path.join(scratch, "pevora.dat"))
        out = os.path.join(scratch, "pevora.out")
        subprocess.run([program], cwd=scratch, check=True)
        with open(out, "rb") as f:
            if f.read() != records:
                sys.exit("python_bench: the program's result file differs from run()'s records")
        read = pevora.read(out)
        count = result.u.size
        file_bytes = os.path.getsize(out)

        # --- in-process run, and the program with a read of its file --------
        run_s = median_time(lambda: pevora.run(deck), rounds)
        program_s = median_time(lambda: (subprocess.run([program], cwd=scratch, check=True),
                                         pevora.read(out)), rounds)
        rows.append(("run(%s deck), every step kept" % size, run_s, count, "records"))
        rows.append(("pevora, then read(pevora.out)", program_s, count, "records"))

        # --- read -----------------------------------------------------------
        read_s = median_time(lambda: pevora.read(out), rounds)
        rows.append(("read(pevora.out)", read_s, file_bytes, "bytes"))

        # --- peers ----------------------------------------------------------
        banded_deck = deck if args.quick else deck.replace(end_time=deck.end_time / 10)
        banded = banded_march(banded_deck)
        reference = pevora.run(banded_deck)
        if banded.shape != reference.u.shape or \
                not np.allclose(banded, reference.u, rtol=1e-9, atol=1e-12):
            sys.exit("python_bench: the solve_banded loop does not give the run's profiles")
        banded_s = median_time(lambda: banded_march(banded_deck), min(rounds, 3))
        banded_run_s = median_time(lambda: pevora.run(banded_deck), rounds)
        rows.append(("solve_banded loop (%d steps)" % banded.shape[0], banded_s, banded.size,
                     "records"))
        rows.append(("run() of the same deck", banded_run_s, banded.size, "records"))

        part = os.path.join(scratch, "part.out")
        part_records = min(count, 1_000_000 // result.x.size * result.x.size)  # whole steps
        with open(part, "wb") as f:
            f.write(records[:47 * part_records])
        csv = os.path.join(scratch, "part.csv")
        with open(csv, "wb") as f:
            subprocess.run([table, part], stdout=f, check=True)
        loaded = np.loadtxt(csv, delimiter=",", skiprows=1)
        if not np.array_equal(loaded[:, 2], pevora.read(part).u.ravel()):
            sys.exit("python_bench: numpy.loadtxt of the table differs from read()")
        loadtxt_s = median_time(lambda: (subprocess.run([table, "-o", csv, part], check=True),
                                         np.loadtxt(csv, delimiter=",", skiprows=1)),
                                min(rounds, 3))
        read_part_s = median_time(lambda: pevora.read(part), rounds)
        rows.append(("pevora-table, numpy.loadtxt", loadtxt_s, 47 * part_records, "bytes"))
        rows.append(("read() of the same file", read_part_s, 47 * part_records, "bytes"))

        # --- lanes: run() against run_batch on one thread ----------------------
        widest = pevora.widest_lanes()
        many_deck = deck if args.quick else deck.replace(end_time=deck.end_time * 0.3)
        lane_decks = [many_deck.replace(theta=many_deck.theta + 0.01 * k)
                      for k in range(2 * widest)]
        alone = [pevora.run(d) for d in lane_decks]
        widths = [w for w in (2, 4, 8) if w <= widest]
        for lanes in widths:
            batch = pevora.run_batch(lane_decks, lanes=lanes)
            if any(a.u.tobytes() != b.u.tobytes() or a.time.tobytes() != b.time.tobytes()
                   for a, b in zip(alone, batch)):
                sys.exit("python_bench: run_batch(lanes=%d) differs from run()" % lanes)
        node_steps = sum(r.steps * many_deck.node_count for r in alone)
        del alone, batch
        lane_rows = []
        for keep_every in (1, 1_000_000):
            def alone_call():
                for d in lane_decks:
                    pevora.run(d, keep_every=keep_every)
            timed = [("run()", lambda: alone_call())]
            for lanes in widths:
                timed.append(("run_batch, %d lanes" % lanes,
                              lambda lanes=lanes: pevora.run_batch(lane_decks, lanes=lanes,
                                                                   keep_every=keep_every)))
            # Interleaved: each round times every call once, in turn.
            times = {label: [] for label, _ in timed}
            for _ in range(max(rounds, 3)):
                for label, call in timed:
                    start = time.perf_counter()
                    call()
                    times[label].append(time.perf_counter() - start)
            medians = {label: statistics.median(t) for label, t in times.items()}
            for label, _ in timed:
                lane_rows.append((keep_every, label, node_steps / medians[label],
                                  medians["run()"] / medians[label]))

        # --- run_many on threads --------------------------------------------
        cores = len(os.sched_getaffinity(0))
        # Two decks a lane on each thread, so that every lane takes a second
        # deck (with fewer, starting the threads and waiting for the last of
        # them weighed as much as the marching on 15 of them). The one-thread
        # baseline is
        # timed in every round, just before the k threads, so that both see
        # the machine as it is then; the ratio is the median of the rounds'.
        per_thread = 2 if args.quick else 2 * widest
        scaling = []
        for keep_every in (1, 1_000_000):
            for k in sorted({2, 4, 8, cores} if not args.quick else {2}):
                if k > cores:
                    continue
                ratios = []
                process_ratios = []
                for _ in range(rounds):
                    one_s = median_time(lambda: pevora.run_many([many_deck] * per_thread,
                                                                workers=1,
                                                                keep_every=keep_every), 1)
                    decks = [many_deck] * (per_thread * k)
                    k_s = median_time(lambda: pevora.run_many(decks, workers=k,
                                                              keep_every=keep_every), 1)
                    ratios.append(one_s / k_s * k)
                    # The same decks in k processes, one batch each: the mean
                    # of their throughputs, since the machine's cores need not
                    # all march at one speed when all are busy (the threads
                    # share their decks out as they go).
                    process_ratios.append(statistics.mean(
                        one_s / s for s in batch_in_processes(many_deck, per_thread, k,
                                                              keep_every)))
                scaling.append((keep_every, k, statistics.median(ratios),
                                statistics.median(process_ratios)))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print("%-36s %10s %14s" % ("", "median ms", "per unit"))
    for label, seconds, units, unit in rows:
        per = seconds / units * 1e9 if unit == "records" else units / seconds / 1e9
        print("%-36s %10.1f %11.2f %s" % (label, seconds * 1e3, per,
                                           "ns/record" if unit == "records" else "GB/s"))
    print("in-process run vs program and read: %.1f times the throughput" % (program_s / run_s))
    print("run() vs the solve_banded loop: %.1f times" % (banded_s / banded_run_s))
    print("read() vs pevora-table and numpy.loadtxt: %.1f times" % (loadtxt_s / read_part_s))
    print("node-steps per second on one core, %d nodes, %d decks (vectors of %d doubles):"
          % (many_deck.node_count, len(lane_decks), widest))
    for keep_every, label, rate, ratio in lane_rows:
        print("  %-22s %-16s %7.1f million/s  %5.2f x run()"
              % (label, "every step kept" if keep_every == 1 else "last step kept", rate / 1e6,
                 ratio))
    print("run_many on k threads, throughput per thread / one thread's, interleaved "
          "(goal at least 0.8);\nbeside it, k processes each running run_batch of the same "
          "decks, their mean per process:")
    for keep_every, k, ratio, process_ratio in scaling:
        print("  k = %2d, %-16s %5.2f   processes %5.2f"
              % (k, "every step kept" if keep_every == 1 else "last step kept", ratio / k,
                 process_ratio))
    print("goals: run at most 25 ns/record kept and at least 10 times the program and read; "
          "read at least 1 GB/s")


if __name__ == "__main__":
    main()
