#!/usr/bin/env bash
# The harness reports hostile pictures as findings when OpenCV decodes them without the program's
# header check, and the program's reader refuses the same files within the bound.
#   harness_test.sh HARNESS WORKDIR
set -u
harness=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
"$harness" --seeds "$work/seeds" || { echo "could not write the seeds"; exit 1; }

failed=0
# expect STATUS FILE ARGS...: runs the harness on FILE and checks its exit status (3: a finding).
expect() {
  local want=$1 file=$2
  shift 2
  local out status
  out=$("$harness" --keep-going "$@" "$work/seeds/$file" 2>&1 </dev/null)
  status=$?
  echo "$out"
  if [[ $status != "$want" ]]; then
    echo "FAIL: $file with $*: exit status $status, expected $want"
    failed=1
  fi
}

# Each row: the exit status expected (3: a finding), the seed, and the harness's options. The
# PNG's tEXt chunk declares 2 GiB in 76 bytes; the program's reader refuses it with little memory.
while read -r want file options; do
  # shellcheck disable=SC2086
  expect "$want" "$file" $options
done <<'TABLE'
3 hostile-long-tEXt.png --target opencv --bound 160M
0 hostile-long-tEXt.png --target ours --bound 160M
0 hostile-long-tEXt.png --target reduced --bound 160M
0 colour.png --target opencv --bound 160M
0 colour.png --target ours --bound 160M
TABLE
exit $failed
