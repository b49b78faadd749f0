#!/usr/bin/env bash
# Times the sheet preparation and the preview of vela-cutpath against the pipeline a user would
# otherwise script: ImageMagick for the scaling and the mask, the potrace command-line tool for
# the trace. Both run on the same generated pictures (a 12-megapixel JPEG photo and a
# 12-megapixel PNG sticker with a transparent background); prints the median of each and the
# ratio ours/peer (below 1 means we are faster).
# Then the knife commands of 10 to 3000 separate outlines (traced discs, and an SVG outline of
# squares) against potrace tracing the same mask: the commands are the step that grows with the
# number of outlines, tracing the reference for a cost that stays in proportion.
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
# A photo-like motif (fractal plasma in two blobs) on white, and the same motif as a sticker with
# a transparent background.
"$magick" -size 4000x3000 -seed 7 plasma:orange-purple "$work/plasma.png"
"$magick" -size 4000x3000 xc:black -fill white -draw "ellipse 2000,1600 1300,1000 0,360" \
    -draw "circle 3200,700 3600,700" -blur 0x3 "$work/shape.png"
"$magick" -size 4000x3000 xc:white "$work/plasma.png" "$work/shape.png" -composite \
    -quality 90 "$work/photo.jpg"
"$magick" "$work/plasma.png" "$work/shape.png" -alpha off -compose CopyOpacity -composite \
    "PNG32:$work/sticker.png"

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

now_us() {
    echo $(( $(date +%s%N) / 1000 ))
}

# Median wall time in milliseconds of RUNS runs of a command.
median_ms() {
    local times=() start
    for ((i = 0; i < runs; ++i)); do
        start=$(now_us)
        "$@"
        times+=($(( $(now_us) - start )))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f\n", v[int((NR + 1) / 2)] / 1000 }'
}

echo "Each figure is the median of $runs runs, in milliseconds of wall time."
printf '%-22s %10s %10s %10s\n' "case" "ours" "peer" "ours/peer"
for what in sheet preview; do
    for run in white:photo.jpg outline:photo.jpg transparent:sticker.png; do
        mode=${run%%:*}
        picture=$work/${run#*:}
        ours_ms=$(median_ms ours_run "$what" "$mode" "$picture")
        peer_ms=$(median_ms peer_run "$what" "$mode" "$picture")
        printf '%-22s %10.1f %10.1f %10.2f\n' "$what $mode" "$ours_ms" "$peer_ms" \
            "$(awk -v a="$ours_ms" -v b="$peer_ms" 'BEGIN { print a / b }')"
    done
done

# ---- Knife commands against tracing ------------------------------------------------------------
# Prints the median in milliseconds of the cutter-command step that vela-cutpath reports.
ours_commands_ms() {
    local times=()
    for ((i = 0; i < runs; ++i)); do
        times+=($("$ours" --no-preview --no-write "$@" | awk '$1 == "getCutCommands" { print $2 }'))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

echo
echo "Knife commands of N separate outlines against potrace tracing the same mask (median of $runs,"
echo "milliseconds):"
printf '%-22s %10s %10s %10s %10s\n' "case" "commands" "ours" "potrace" "ours/peer"
for run in discs:10 discs:100 discs:1000 discs:3000 squares:3000; do
    kind=${run%%:*}
    count=${run#*:}
    python3 "$root/bench/cutpath/shapes.py" "$count" "$kind" "$work"
    if [[ $kind == squares ]]; then
        cut=(-s "$work/outline.svg")
        label="svg $count squares"
    else
        cut=(-m white -i 0)
        label="traced $count discs"
    fi
    commands=$("$ours" --no-preview --no-write "${cut[@]}" "$work/picture.pgm" | awk '$2 == "cutter" { print $1 }')
    ours_ms=$(ours_commands_ms "${cut[@]}" "$work/picture.pgm")
    peer_ms=$(median_ms /usr/bin/potrace -s -t 32 -O 0.2 -o "$work/cut.svg" "$work/mask.pgm")
    printf '%-22s %10d %10.1f %10.1f %10.2f\n' "$label" "$commands" "$ours_ms" "$peer_ms" \
        "$(awk -v a="$ours_ms" -v b="$peer_ms" 'BEGIN { print a / (b > 0 ? b : 1) }')"
done
