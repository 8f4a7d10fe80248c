#!/usr/bin/env bash
# ./run refuses what is not an image before any set-up or build: exit 2, the
# seven images listed on standard error, nothing on standard output.
set -u
top=$1
fail=0
check() {  # check DESCRIPTION ARGS...
  local what=$1
  shift
  local out err code
  out=$(mktemp)
  err=$(mktemp)
  "$top/run" "$@" >"$out" 2>"$err"
  code=$?
  if [ "$code" != 2 ]; then echo "$what: exit $code, not 2"; fail=1; fi
  if [ -s "$out" ]; then echo "$what: standard output is not empty: $(head -c 200 "$out")"; fail=1; fi
  for image in Pulsetta Netreply SDMMC SAI QuadSPI OPAMP WWDG; do
    grep -q "^  $image" "$err" || { echo "$what: $image not listed"; fail=1; }
  done
  if grep -q -e 'setup:' -e 'build:' "$err"; then echo "$what: set-up or build ran"; fail=1; fi
  rm -f "$out" "$err"
}
check "no arguments"
check "misspelt image" Pulseta --for 1
check "option in place of an image" --for 1
"$top/run" Pulseta 2>&1 >/dev/null | grep -q "'Pulseta' is not an image" || { echo "misspelt image: no message naming it"; fail=1; }
[ $fail = 0 ] && echo "run command checks passed"
exit $fail
