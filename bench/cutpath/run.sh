#!/usr/bin/env bash
# Times the sheet preparation and the preview of vela-cutpath against the pipeline a user would
# otherwise script: ImageMagick for the scaling and the mask, the potrace command-line tool for
# the trace. Both run on the same generated pictures; prints the median of each and the ratio
# ours/peer (below 1 means we are faster).
# Usage: bench/cutpath/run.sh [RUNS]
set -euo pipefail

runs=${1:-5}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELA_BENCH_BUILD_DIR:-$root/build/bench-cutpath}
magick=/usr/bin/convert
for tool in "$magick" /usr/bin/potrace; do
    [[ -x $tool ]] || { echo "missing $tool (Debian packages imagemagick and potrace)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELA_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vela-cutpath >/dev/null
ours=$build/bin/vela-cutpath

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The tool reads the service's settings; keep them away from the real home.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
export XDG_RUNTIME_DIR=$work/home/runtime QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

echo "Generating the pictures..."
# A photo-like motif (fractal plasma in two blobs) on white, and a sticker with a transparent
# background.
"$magick" -size 4000x3000 -seed 7 plasma:orange-purple "$work/plasma.png"
"$magick" -size 4000x3000 xc:black -fill white -draw "ellipse 2000,1600 1300,1000 0,360" \
    -draw "circle 3200,700 3600,700" -blur 0x3 "$work/shape.png"
"$magick" -size 4000x3000 xc:white "$work/plasma.png" "$work/shape.png" -composite \
    -quality 90 "$work/photo.jpg"
"$magick" -size 2000x2000 xc:none -fill '#2f6fd0' -draw "roundrectangle 300,300 1700,1700 150,150" \
    -fill '#e04030' -draw "circle 1000,1000 1000,500" -fill '#f0c020' \
    -draw "polygon 1000,200 1150,600 850,600" "PNG32:$work/sticker.png"

# The sheet as the service places a traced sticker: fitted inside a 50-pixel margin, centred,
# its top just below the registration marks (66 pixels).
peer_sheet() {
    local picture=$1 background=$2
    "$magick" -size 1844x1240 "xc:$background" \( "$picture" -resize 1744x1140 \) \
        -gravity north -geometry +0+66 -composite "$work/sheet.miff"
}

# Black where the cut encloses: the motif grown by the blur (a channel below 238 of 255).
peer_mask() {
    case $1 in
    white)
        "$magick" "$work/sheet.miff" -blur 0x8 -threshold 93% "$work/mask.pbm" ;;
    outline)
        "$magick" "$work/sheet.miff" -blur 0x8 -threshold 93% -fill red \
            -draw "color 0,0 floodfill" -fill black +opaque red -fill white -opaque red \
            "$work/mask.pbm" ;;
    transparent)
        "$magick" "$work/sheet.miff" -alpha extract -negate -blur 0x8 -threshold 93% \
            "$work/mask.pbm" ;;
    esac
}

peer_trace() {
    /usr/bin/potrace -s -t 32 -O 0.2 -o "$work/cut.svg" "$work/mask.pbm"
}

peer_run() {
    local what=$1 mode=$2 picture=$3 background=white
    [[ $mode == transparent ]] && background=none
    peer_sheet "$picture" "$background"
    peer_mask "$mode"
    peer_trace
    if [[ $what == preview ]]; then
        "$magick" "$work/sheet.miff" -background white -alpha remove \( "$work/mask.pbm" -negate \) \
            -alpha off -compose CopyOpacity -composite -resize x240 "$work/preview.png"
    fi
}

ours_run() {
    local what=$1 mode=$2 picture=$3
    if [[ $what == sheet ]]; then
        "$ours" --no-preview --no-write -m "$mode" -i 16 "$picture" >/dev/null
    else
        "$ours" --no-sheet -H 240 -o "$work" -m "$mode" -i 16 "$picture" >/dev/null
    fi
}

now_ms() {
    echo $(( $(date +%s%N) / 1000000 ))
}

# Median wall time in milliseconds of RUNS runs of a command.
median_ms() {
    local times=() start
    for ((i = 0; i < runs; ++i)); do
        start=$(now_ms)
        "$@"
        times+=($(( $(now_ms) - start )))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

echo "Each figure is the median of $runs runs, in milliseconds of wall time."
printf '%-22s %10s %10s %10s\n' "case" "ours" "peer" "ours/peer"
for what in sheet preview; do
    for run in white:photo.jpg outline:photo.jpg transparent:sticker.png; do
        mode=${run%%:*}
        picture=$work/${run#*:}
        ours_ms=$(median_ms ours_run "$what" "$mode" "$picture")
        peer_ms=$(median_ms peer_run "$what" "$mode" "$picture")
        printf '%-22s %10d %10d %10.2f\n' "$what $mode" "$ours_ms" "$peer_ms" \
            "$(awk -v a="$ours_ms" -v b="$peer_ms" 'BEGIN { print a / b }')"
    done
done
