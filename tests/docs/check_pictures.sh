#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The committed pictures of the documentation are what scripts/pictures.sh
# makes: the script draws them afresh into a folder of its own, and every
# picture must be byte for byte the committed one, with none missing and
# none committed that the script does not make.
#   check_pictures.sh PICTURES_SH HOST_BUILD IMAGES_DIR WORK_DIR
# Status 77 (skipped) when gnuplot is not installed.
set -euo pipefail

pictures=$1 build=$2 images=$3 work=$4
command -v gnuplot >/dev/null || {
    echo "gnuplot is not installed (apt-get install gnuplot-nox; scripts/setup.sh all): pictures not checked"
    exit 77
}
rm -rf -- "$work"
mkdir -p -- "$work"
"$pictures" --build "$build" --out "$work"

failures=0
made=$(cd "$work" && ls -- *.png)
committed=$(cd "$images" && ls -- *.png)
if [ "$made" != "$committed" ]; then
    echo "FAILED: scripts/pictures.sh makes [$(echo $made)], $images holds [$(echo $committed)]" >&2
    failures=$((failures + 1))
fi
for p in $made; do
    if cmp -s -- "$work/$p" "$images/$p"; then
        echo "ok: $p is what scripts/pictures.sh makes"
    else
        echo "FAILED: $images/$p differs from what scripts/pictures.sh makes ($work/$p); run scripts/pictures.sh and commit the pictures" >&2
        failures=$((failures + 1))
    fi
done
[ $failures -eq 0 ]
