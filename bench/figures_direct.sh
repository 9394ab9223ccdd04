#!/usr/bin/env bash
# neld-cli figures from the demo .xlsx, read straight from the file, against the same period's
# figures read through a LibreOffice of its own (bench_figures_office), run after run.
#   bench/figures_direct.sh BIN_DIR RUNS OUT
# Writes lines "direct SECONDS KB" and "office SECONDS KB" (KB: peak resident memory; for the
# LibreOffice read, the benchmark's own process plus the LibreOffice it started).
set -euo pipefail
bin="$1" runs="$2" out="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
start=2026-01-01 end=2026-03-31
"$bin/neld-demo-workbook" "$(dirname "$0")/../templates" "$work" 999900001 "$start" "$end" >/dev/null
book="$work/MTD-VAT-demo.xlsx"
seconds_kb() { # file written by /usr/bin/time -v -> "seconds kbytes"
  awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = t[n] + (n > 1 ? t[n-1] * 60 : 0)}
              /Maximum resident set size/ {m = $2}
              END {print s, m}' "$1"
}
: >"$out"
for _ in $(seq "$runs"); do
  /usr/bin/time -v -o "$work/t" "$bin/neld-cli" figures --workbook "$book" --start "$start" --end "$end" >"$work/direct.out"
  echo "direct $(seconds_kb "$work/t")" >>"$out"
  /usr/bin/time -v -o "$work/t" "$bin/bench_figures_office" "$book" "$start" "$end" >"$work/office.out"
  read -r secs kb < <(seconds_kb "$work/t")
  office_kb="$(sed -n 's/^office_peak_kb //p' "$work/office.out")"
  echo "office $secs $((kb + office_kb))" >>"$out"
done
