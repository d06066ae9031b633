# shellcheck shell=bash
# Shared by the study tests (sourced by bash): decks, studies, a serial
# reference run, the recipes of the README and the manual, and a pass/fail tally.

passed=0
failed=0

# check WHAT COMMAND...: runs the command and counts it.
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED: %s\n' "$what"
  fi
}

# Prints the tally as the closing line; the status is 0 when nothing failed.
finish() {
  printf '%d passed, %d failed\n' "$passed" "$failed"
  ((failed == 0))
}

# deck N DT END THETA SOURCE-POS: a deck of N interior nodes, written to stdout.
deck() {
  printf '%s\n' 'rod: length, diffusivity, decay, rate factor, interior nodes' \
    "1.0 1.0 0.1 1.0 $1" 'time step, end time, theta' "$2 $3 $4" 'number of sources' 1 \
    'source position and strength' "$5 2.0" 'point loss position and coefficient' '0.3 5.0'
}

# The decks that fail on purpose, by the exit status they give.
failing_deck() {
  case $1 in
    161) deck 51 0.01 0.1 0.5 0.5 ;;  # more interior nodes than the capacity
    59) deck 9 0.01 0.1 0.5 0.5 | sed '4s/.*/0.01 half 0.5/' ;;  # text where a number belongs
    24) deck 9 0.01 0.1 0.5 0.5 | head -n 3 ;;  # the deck ends early
  esac
}

# Folder names that a careless script would split, glob or run.
awkward_names=(
  'with space' "it's \"quoted\"" '$(touch PWNED)' '`touch PWNED`' '*' '-n' 'semi;colon & amp'
  $'tab\there' 'pct%A_%a' 'back\slash' 'back\nslash \c' 'ünïcode' ' leading blank'
)

# make_study ROOT COUNT: COUNT decks under ROOT, every one different, the
# awkward names among them, some nested, three failing on purpose (161, 59, 24).
make_study() {
  local root=$1 count=$2 i name
  mkdir -p -- "$root"
  for ((i = 1; i <= count; i++)); do
    if ((i <= ${#awkward_names[@]})); then
      name=${awkward_names[i - 1]}
    elif ((i % 5 == 0)); then
      name=$(printf 'group %d/case-%03d' $((i % 3)) "$i")
    else
      name=$(printf 'case-%03d' "$i")
    fi
    mkdir -p -- "$root/$name"
    case $i in
      13) failing_deck 161 ;;
      27) failing_deck 59 ;;
      41) failing_deck 24 ;;
      *) deck $((3 + i % 48)) 0.0$((1 + i % 3)) "0.$((1 + i % 4))" "0.$((5 * (i % 3)))" "0.$((1 + i % 9))" ;;
    esac >"$root/$name/pevora.dat"
  done
}

# The deck folders under ROOT, relative to it, one to a line, sorted as
# pevora-slurm sorts them.
deck_folders() {
  (cd -- "$1" && find . -name pevora.dat -print0 | LC_ALL=C sort -z |
    while IFS= read -r -d '' f; do f=${f%/pevora.dat}; printf '%s\n' "${f#./}"; done)
}

# serial_run COPY PEVORA: runs every deck of the study copy COPY in turn, one
# run per folder, and fills the associative array `serial_status` (by folder).
declare -A serial_status
serial_run() {
  local copy=$1 pevora=$2 dir
  serial_status=()
  while IFS= read -r dir; do
    (cd -- "$copy/$dir" && "$pevora" </dev/null 2>/dev/null)
    serial_status[$dir]=$?
  done < <(deck_folders "$copy")
}

# same_results A B: every deck folder of study A has the result file that the
# same folder of study B has, byte for byte (or neither has one).
same_results() {
  local a=$1 b=$2 dir ok=0
  while IFS= read -r dir; do
    if [[ -e $a/$dir/pevora.out || -e $b/$dir/pevora.out ]]; then
      cmp -s -- "$a/$dir/pevora.out" "$b/$dir/pevora.out" ||
        { printf '  result differs: %s\n' "$dir"; ok=1; }
    fi
  done < <(deck_folders "$b")
  return "$ok"
}

# recipe PAGE WORD [START]: the page's first indented code block that
# holds WORD (and begins with START, when given), with the indentation taken
# off: the text a reader copies.
recipe() {
  awk -v word="$2" -v start="${3:-}" '
    function runs_word(b) { return (start == "" || index(b, start) == 1) && index(b, word) }
    /^    / { block = block substr($0, 5) "\n"; next }
    /^$/ && block != "" { block = block "\n"; next }
    { if (runs_word(block)) { found = block; exit } block = "" }
    END {
      if (found == "" && runs_word(block)) found = block
      sub(/\n+$/, "\n", found)
      printf "%s", found
    }' "$1"
}
