#!/usr/bin/env bash
# Compresses a small corpus with each preset through the real job path
# (`invoke start_job`) and compares every result with Ghostscript alone at the
# same -dPDFSETTINGS: sizes, times, and the median of our size / its size.
#
#   bench/pdf_compress_bench.sh [BUILD_DIR]      (default: build)
#
# The corpus: a page of text and a noisy picture made here by Ghostscript, a
# ten-page text document, and every PDF (also .pdf.gz) under /usr/share/doc.
# Nothing outside a temporary folder is written; the activity log and pdfcpu's
# settings go there too.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
invoke="$build/tests/tools/invoke"
if [[ ! -x "$invoke" ]]; then
  echo "no invoke driver at $invoke; build the tests first (ninja -C $build invoke)" >&2
  exit 2
fi
for tool in gs qpdf node; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/pdf-compress-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QUARRENDEL_ACTIVITY_DIR="$work/support"
export XDG_CONFIG_HOME="$work/config"
unset QUARRENDEL_TOOLS_DIR QUARRENDEL_FORCE_BUNDLED_TOOLS
corpus="$work/corpus"
mkdir -p "$corpus"

gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$corpus/text.pdf" \
  -c "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Quarrendel) show showpage"
cat >"$work/noise.ps" <<'EOF'
<< /PageSize [144 108] >> setpagedevice
/w 800 def /h 600 def /str w 3 mul string def 12345 srand
gsave 144 108 scale
w h 8 [w 0 0 h neg 0 h] { 0 1 str length 1 sub { str exch rand -3 bitshift 255 and put } for str } false 3 colorimage
grestore showpage
EOF
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dAutoFilterColorImages=false \
  -dColorImageFilter=/FlateEncode -dDownsampleColorImages=false -sOutputFile="$corpus/noise.pdf" "$work/noise.ps"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$corpus/pages.pdf" -c '
  /Times-Roman findfont 11 scalefont setfont
  1 1 10 { /p exch def 60 -14 740 { 72 exch moveto (The quick brown fox jumps over the lazy dog, page ) show p 3 string cvs show } for showpage } for'

n=0
while IFS= read -r -d '' doc; do
  n=$((n + 1))
  base="$(basename "$doc")"
  base="${base%.gz}"
  name="doc$n-${base//[^A-Za-z0-9._-]/_}"
  case "$doc" in
    *.pdf.gz) zcat "$doc" >"$corpus/$name" ;;
    *) cp "$doc" "$corpus/$name" ;;
  esac
  [[ "$(head -c 5 "$corpus/$name")" == "%PDF-" ]] || rm -f "$corpus/$name"
done < <(find /usr/share/doc \( -name '*.pdf' -o -name '*.pdf.gz' \) -type f -print0 2>/dev/null | sort -z)

now() { date +%s.%N; }
settings_of() {
  case "$1" in
    low) echo /screen ;;
    medium) echo /ebook ;;
    high) echo /printer ;;
  esac
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) printf "%.3f\n", v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

larger=0
all_ratios="$work/ratios-all"
: >"$all_ratios"
printf '%-7s %-34s %12s %12s %12s %9s %9s %9s\n' preset file input ours gs_alone ours/gs ours_s gs_s
for preset in low medium high; do
  ratios="$work/ratios-$preset"
  : >"$ratios"
  for input in "$corpus"/*.pdf; do
    file="$(basename "$input")"
    out="$work/out-$preset"
    rm -rf "$out"
    mkdir -p "$out"
    request='{"request":{"tool_id":"pdf_compress","inputs":["'"$input"'"],"urls":[],"dry_run":false,"preset":"'"$preset"'","output_dir":"'"$out"'","options":{"destination_mode":"output_directory"}}}'
    start="$(now)"
    answer="$("$invoke" start_job "$request" | tail -n 1)"
    ours_s="$(echo "$(now) - $start" | bc)"
    if [[ "$answer" != *'"state":"finished"'* ]]; then
      printf '%-7s %-34s %12s  failed: %s\n' "$preset" "$file" "$(stat -c %s "$input")" "${answer:0:160}"
      continue
    fi
    gs_out="$work/gs-$preset-$file"
    start="$(now)"
    gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dPDFSETTINGS="$(settings_of "$preset")" -sOutputFile="$gs_out" "$input"
    gs_s="$(echo "$(now) - $start" | bc)"

    in_bytes="$(stat -c %s "$input")"
    ours="$(stat -c %s "$out/$file")"
    alone="$(stat -c %s "$gs_out")"
    ratio="$(echo "scale=3; $ours / $alone" | bc)"
    echo "$ratio" >>"$ratios"
    echo "$ratio" >>"$all_ratios"
    flag=""
    if ((ours > in_bytes)); then
      flag="  LARGER THAN THE INPUT"
      larger=1
    fi
    printf '%-7s %-34s %12d %12d %12d %9.3f %9.2f %9.2f%s\n' "$preset" "$file" "$in_bytes" "$ours" "$alone" "$ratio" \
      "$ours_s" "$gs_s" "$flag"
  done
  echo "median ours/gs ($preset): $(median <"$ratios")"
done
echo "median ours/gs (all presets): $(median <"$all_ratios")"
exit "$larger"
