#!/usr/bin/env bash
# The README's first deck, run exactly as printed (the text is taken from
# README.md) in an empty folder: every command must succeed and leave what
# the README says it leaves.
#
#   tests/e2e/first_deck_recipe_test.sh PEVORA-BIN-DIR README
#
# Exits 77 (skipped) when gnuplot is not installed.
set -uo pipefail
source "$(dirname "$0")/../support/study_lib.sh"

bin=$(cd "$1" && pwd) readme=$2
if ! command -v gnuplot >/dev/null; then
  echo "SKIPPED: gnuplot is not installed (Debian: apt-get install gnuplot-nox)"
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PATH=$bin:$PATH

text=$(recipe "$readme" "cat > pevora.dat" "mkdir first-deck") || exit 1
[[ -n $text ]] || { echo "FAILED: no first deck in $readme"; exit 1; }
printf 'the recipe, as the README prints it:\n%s\n' "$text"
(cd "$scratch" && sh -e -c "$text" >"$scratch/out" 2>"$scratch/err")
status=$?
cat "$scratch/out" "$scratch/err"
folder=$scratch/first-deck
check "every command succeeds (the recipe ended with $status)" test "$status" -eq 0
check "... and none prints on standard error" test ! -s "$scratch/err"
check "pevora --check finds nothing to warn about" \
  grep -qxF 'No warnings: a run would go ahead (status 0).' "$scratch/out"
check "... as the README says" grep -qF '`No warnings: a run would go ahead (status 0).`' "$readme"
check "pevora.out: 2,100 records of 47 bytes" test "$(stat -c %s "$folder/pevora.out")" -eq 98700
check "wide.csv: a header and a row per step" test "$(wc -l <"$folder/wide.csv")" -eq 101
check "first-deck.png is a PNG" cmp -s -n 8 "$folder/first-deck.png" <(printf '\211PNG\r\n\032\n')
finish
