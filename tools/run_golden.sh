#!/usr/bin/env bash
# Runs every reference case against a binary and reports the first mismatch of each.
# usage: tools/run_golden.sh BINARY [GOLDEN_DIR]
set -u
bin=$(realpath "$1"); golden=$(realpath "${2:-$(dirname "$0")/../../shared/golden}")
pass=0; fail=0
while IFS='|' read -r name envs args; do
  name=$(echo $name); envs=$(echo $envs)
  [ -z "$name" ] && continue
  d=$(mktemp -d); 
  (cd "$d" && env -u FORT55 -u FORT50 -u MTSIM_SEED $envs "$bin" $args >stdout 2>stderr </dev/null; echo $? > status)
  ok=1
  for f in status stdout fort.55 fort.50; do
    if [ -e "$golden/$name/$f" ] || [ -e "$d/$f" ]; then
      if ! cmp -s "$golden/$name/$f" "$d/$f"; then ok=0; echo "FAIL $name $f: $(cmp "$golden/$name/$f" "$d/$f" 2>&1 | head -1)"; fi
    fi
  done
  if [ $ok = 1 ]; then pass=$((pass+1)); else fail=$((fail+1)); fi
  rm -rf "$d"
done < "$golden/cases.txt"
echo "passed $pass failed $fail"
