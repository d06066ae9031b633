#!/usr/bin/env bash
# The manual's recipes for reading a result file from Python, run as printed
# (the text is taken from its page on results) with the tests' one Python: the tables
# written by its pevora-table commands, read by its numpy and pandas code,
# must give every value as the nearest double to the seven digits of its
# record. The run decays towards 0, so that many values are so small that
# pandas' default parser reads them one unit in the last place off (the test
# shows that it does). Then the prerequisites step with a `python3` on PATH
# that lacks numpy, and with PYTHON naming it.
#
#   tests/e2e/readme_python_recipes_test.sh PEVORA-BIN-DIR PAGE PYTHON
#
# Exits 77 (skipped) when PYTHON lacks numpy or pandas.
set -uo pipefail
source "$(dirname "$0")/../support/study_lib.sh"

bin=$(cd "$1" && pwd) page=$2 python=$3
repo=$(cd "$(dirname "$0")/../.." && pwd)
if ! "$python" -c 'import numpy, pandas' 2>/dev/null; then
  echo "SKIPPED: $python lacks numpy or pandas (Debian: apt-get install python3-numpy python3-pandas)"
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PATH=$bin:$PATH
run=$scratch/run
mkdir -p "$run/study/case-1" "$run/study/case-2" "$run/study/case-3"
# No sources, a strong distributed loss: u falls from 1 to below 1e-40.
decaying() {
  printf '%s\n' 'rod' "1.0 1.0 40.0 1.0 $1" 'time' "$2 2.5 0.5" 'sources' 0 'source groups' 'point loss' '0.3 0.0'
}
decaying 9 0.01 >"$run/pevora.dat"
decaying 9 0.02 >"$run/study/case-1/pevora.dat"
decaying 9 0.05 >"$run/study/case-2/pevora.dat"
failing_deck 59 >"$run/study/case-3/pevora.dat"
for dir in "$run" "$run"/study/case-*; do (cd "$dir" && pevora 2>/dev/null); done

tables=$(recipe "$page" "wide.csv" "pevora-table pevora.out")
numpy_long=$(recipe "$page" "reshape" "import numpy")
numpy_wide=$(recipe "$page" "wide.csv" "t = numpy.loadtxt")
pandas_code=$(recipe "$page" "read_csv" "import pandas")
for part in tables numpy_long numpy_wide pandas_code; do
  [[ -n ${!part} ]] || { echo "FAILED: no $part recipe in $page"; exit 1; }
  printf '== the page'"'"'s %s, as printed:\n%s\n' "$part" "${!part}"
done
(cd "$run" && sh -c "$tables" 2>"$scratch/tables.err")
check "the page's pevora-table commands succeed" test $? -eq 0

cat >"$scratch/check.py" <<'PY'
import math, re, sys
recipes = {name: open(name + ".py").read() for name in ("numpy_long", "numpy_wide", "pandas_code")}

def field_value(field):
    """A field of a record as the nearest double to its seven digits, read
    here apart from the tools: with or without the exponent letter."""
    text = field.strip()
    words = {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}
    if text in words:
        return words[text]
    m = re.fullmatch(r"(-?0\.[0-9]{7})(?:E([+-][0-9]{2})|([+-][0-9]{3}))", text)
    assert m, f"no record field: {field!r}"
    return float(m.group(1) + "e" + (m.group(2) or m.group(3)))

def records(path):
    data = open(path, "rb").read().decode("ascii")
    return [tuple(field_value(r[1 + 15 * f:15 + 15 * f]) for f in range(3))
            for r in (data[i:i + 47] for i in range(0, len(data), 47))]

def same(a, b):
    return (a != a and b != b) or (a == b and math.copysign(1, a) == math.copysign(1, b))

failures = []
def expect(what, ok):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        failures.append(what)

run = records("pevora.out")
nodes = sum(1 for r in run if r[0] == run[0][0])
steps = len(run) // nodes
print(f"{len(run)} records, {nodes} a step; smallest value {min(r[2] for r in run if r[2] > 0):.3g}")

names = {}
exec(recipes["numpy_long"], names)
d, time, x, u = names["d"], names["time"], names["x"], names["u"]
expect("numpy, one row per record: u[step, node], every value",
       u.shape == (steps, nodes) and all(same(float(u[k, j]), run[k * nodes + j][2])
                                         for k in range(steps) for j in range(nodes)))
expect("... every time and position",
       all(same(float(time[k]), run[k * nodes][0]) for k in range(steps)) and
       all(same(float(x[j]), run[j][1]) for j in range(nodes)))
exec(recipes["numpy_wide"], names)
t, time, u = names["t"], names["time"], names["u"]
expect("numpy, the wide table: every value",
       u.shape == (steps, nodes) and all(same(float(u[k, j]), run[k * nodes + j][2])
                                         for k in range(steps) for j in range(nodes)))

exec(recipes["pandas_code"], names)
wide, study, last = names["wide"], names["study"], names["last"]
expect("pandas, the wide table: every value",
       wide.shape == (steps, nodes) and
       all(same(float(wide.iat[k, j]), run[k * nodes + j][2])
           for k in range(steps) for j in range(nodes)))
expect("... every time and position",
       all(same(float(wide.index[k]), run[k * nodes][0]) for k in range(steps)) and
       all(same(float(wide.columns[j]), run[j][1]) for j in range(nodes)))
cases = {c: records(c + "/pevora.out") for c in ("study/case-1", "study/case-2")}
expect("pandas, the study: the cases that ran, the failed one left out",
       sorted(set(study["case"])) == sorted(cases) and list(study.columns) == ["case", "time", "x", "u"])
expect("... every value of every case",
       all(len(study[study.case == c]) == len(rs) and
           all(same(float(v), rs[i][f]) for f, col in enumerate(("time", "x", "u"))
               for i, v in enumerate(study[study.case == c][col]))
           for c, rs in cases.items()))
expect("... each case's last step, its case a column only",
       list(last.columns) == ["case", "time", "x", "u"] and
       all(len(last[last.case == c]) == nodes and (last[last.case == c].time == rs[-1][0]).all()
           for c, rs in cases.items()))
import pandas
default = pandas.read_csv("wide.csv", index_col="time")
off = sum(not same(float(default.iat[k, j]), run[k * nodes + j][2])
          for k in range(steps) for j in range(nodes))
print(f"pandas' default parser reads {off} of {steps * nodes} values otherwise")
expect("the run shows what the exact parser mends", off > 0)
sys.exit(1 if failures else 0)
PY
for part in numpy_long numpy_wide pandas_code; do printf '%s\n' "${!part}" >"$run/$part.py"; done
(cd "$run" && "$python" "$scratch/check.py")
check "numpy and pandas read every value of the page's tables exactly" test $? -eq 0

# ---- a python3 on PATH that lacks numpy ---------------------------------------
# Debian's Python without its site packages stands in for a version manager's.
mkdir -p "$scratch/other"
printf '#!/bin/sh\nexec %s -S "$@"\n' "$python" >"$scratch/other/python3"
chmod +x "$scratch/other/python3"
out=$(env -u PYTHON PATH="$scratch/other:$PATH" "$repo/tools/prerequisites" --check test 2>&1)
printf '== prerequisites with that python3 on PATH:\n%s\n' "$out"
check "the prerequisites step says that python3 on PATH lacks the recipes' modules" \
  grep -qF "prerequisites: note: python3 on PATH ($scratch/other/python3) is another Python than Debian's" <<<"$out"
if [[ $python == /usr/bin/python3 ]]; then
  (cd "$run" && env PATH="$scratch/other:$PATH" /usr/bin/python3 "$scratch/check.py" >/dev/null)
  check "... while the recipes run with Debian's, as the development page says" test $? -eq 0
fi
out=$(PYTHON=$scratch/other/python3 "$repo/tools/prerequisites" --check test 2>&1)
status=$?
printf '== prerequisites with PYTHON naming it:\n%s\n' "$out"
check "with PYTHON naming it, the step stops (status 1)" test "$status" -eq 1
check "... naming what that Python lacks" grep -qF \
  "prerequisites: PYTHON=$scratch/other/python3 lacks numpy pandas scipy tqdm distributed xarray netCDF4 matplotlib nbclient ipykernel, which the tests need" <<<"$out"
finish
