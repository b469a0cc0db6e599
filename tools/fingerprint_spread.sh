#!/usr/bin/env bash
# The largest difference, in dB, between two sets of fingerprint rows
# (tools/fingerprint_rows.sh) over the cells the test compares (every band
# within 40 dB of the loudest band of its slice, four slices a row), with the
# run and cell where it lies, and how many runs differ at all. This is how
# the table's tolerance is measured: rows of the vector and the scalar FFT
# trees (tools/fft_scalar_check.sh builds build-fft-scalar), and of one core
# and many (NUMBER_OF_PROCESSORS=1).
#
#   tools/fingerprint_spread.sh ROWS_A ROWS_B
set -euo pipefail
awk -F'\t' -v range=40 -v slices=4 '
  NR == FNR { a[$1] = $2; next }
  ($1 in a) {
    n = split(a[$1], x, " "); m = split($2, y, " ")
    if (n != m) { printf "%s: %d cells against %d\n", $1, n, m; shape++; next }
    per = n / slices; differs = 0
    for (s = 0; s < slices; s++) {
      top = -1e9
      for (j = 1; j <= per; j++) if (x[s * per + j] > top) top = x[s * per + j]
      for (j = 1; j <= per; j++) {
        i = s * per + j
        if (x[i] < top - range && y[i] < top - range) continue
        d = x[i] - y[i]; if (d < 0) d = -d
        if (d > 0) differs = 1
        if (d > worst) { worst = d; where = $1; cell = i }
      }
    }
    runs += differs; both++
  }
  END {
    printf "%d runs compared, %d differ; largest difference %.3f dB", both, runs, worst
    if (worst > 0) printf " (%s, cell %d)", where, cell
    printf "\n"
    if (shape) exit 1
  }' "$1" "$2"
