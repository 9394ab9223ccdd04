#!/bin/sh
# Rebuilds templates/MTD-VAT.ods and templates/MTD-VAT.xlsx from templates/MTD-VAT.template.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${NELD_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target neld-template
"$build/bin/neld-template" "$here/MTD-VAT.template" "$here"
