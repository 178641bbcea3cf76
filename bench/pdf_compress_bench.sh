#!/usr/bin/env bash
# Compresses a small corpus with each preset through the real job path
# (`invoke start_job`) and compares every result with Ghostscript alone run
# with the same settings as our Ghostscript stage (the preset's -dPDFSETTINGS
# and picture resolutions) and held to the same keep-smaller rule: when its
# file comes out larger than the input, the input's size counts. Prints sizes,
# the median times of RUNS runs of each side, the size ratio ours / gs and the
# time ratio ours / gs, with their medians per preset and over all.
#
#   bench/pdf_compress_bench.sh [BUILD_DIR]
#
# BUILD_DIR defaults to $QUARRENDEL_BUILD_DIR, then to build/ in this checkout.
# RUNS (default 3) sets how often each side runs per file and preset.
# The corpus: a page of text and a noisy picture made here by Ghostscript, a
# ten-page text document, and every PDF (also .pdf.gz) under /usr/share/doc.
# Nothing outside a temporary folder is written; the activity log and pdfcpu's
# settings go there too. Exits 1 only for a target it prints as missed: an
# output of ours larger than its input ("LARGER THAN THE INPUT"), a median
# time ratio above its goal (`compress` in bench/bench_common.sh), a row of
# the corpus of what documents hold marked MISSED; a job or a helper that
# fails is a row of its own and the bench goes on (2: it cannot run at all).
# Then, where one job's time goes: the medium preset once more over the corpus
# with each helper behind a stand-in that only times the real one, summed per
# helper and stage.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${QUARRENDEL_BUILD_DIR:-$root/build}}"
runs="${RUNS:-3}"
invoke="$build/tests/programs/invoke"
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
resolutions_of() {
  case "$1" in
    low) echo "/screen 72 72 144" ;;
    medium) echo "/ebook 110 110 220" ;;
    high) echo "/printer 150 150 300" ;;
  esac
}
# shellcheck source=bench/bench_common.sh
source "$root/bench/bench_common.sh"

# Ghostscript alone with the arguments of our Ghostscript stage.
gs_alone() {
  local preset="$1" input="$2" output="$3" settings color gray mono
  read -r settings color gray mono <<<"$(resolutions_of "$preset")"
  gs -sDEVICE=pdfwrite -dCompatibilityLevel=1.4 -dPDFSETTINGS="$settings" -dNOPAUSE -dQUIET -dBATCH \
    -dDownsampleColorImages=true -dDownsampleGrayImages=true -dDownsampleMonoImages=true \
    -dColorImageDownsampleType=/Bicubic -dGrayImageDownsampleType=/Bicubic -dMonoImageDownsampleType=/Subsample \
    -dColorImageResolution="$color" -dGrayImageResolution="$gray" -dMonoImageResolution="$mono" \
    -sOutputFile="${output//%/%%}" "$input"
}

larger=0
all_ratios="$work/ratios-all"
all_times="$work/times-all"
: >"$all_ratios"
: >"$all_times"
printf '%-7s %-34s %12s %12s %12s %9s %9s %9s %9s\n' preset file input ours gs_alone ours/gs ours_s gs_s time_x
for preset in low medium high; do
  ratios="$work/ratios-$preset"
  times="$work/times-$preset"
  : >"$ratios"
  : >"$times"
  for input in "$corpus"/*.pdf; do
    file="$(basename "$input")"
    out="$work/out-$preset"
    ours_runs="$work/ours-runs"
    gs_runs="$work/gs-runs"
    : >"$ours_runs"
    : >"$gs_runs"
    failed=""
    gs_out="$work/gs-$preset-$file"
    for run in $(seq 1 "$runs"); do
      rm -rf "$out"
      mkdir -p "$out"
      request='{"request":{"tool_id":"pdf_compress","inputs":["'"$input"'"],"urls":[],"dry_run":false,"preset":"'"$preset"'","output_dir":"'"$out"'","options":{"destination_mode":"output_directory"}}}'
      start="$(now)"
      answer="$("$invoke" start_job "$request" | tail -n 1)" || true
      echo "$(now) - $start" | bc >>"$ours_runs"
      if [[ "$answer" != *'"state":"finished"'* || ! -f "$out/$file" ]]; then
        failed="${answer:0:160}"
        break
      fi
      rm -f "$gs_out"
      start="$(now)"
      if ! gs_alone "$preset" "$input" "$gs_out" || [[ ! -f "$gs_out" ]]; then
        failed="Ghostscript alone could not write it"
        break
      fi
      echo "$(now) - $start" | bc >>"$gs_runs"
    done
    if [[ -n "$failed" ]]; then
      printf '%-7s %-34s %12s  failed: %s\n' "$preset" "$file" "$(stat -c %s "$input")" "$failed"
      continue
    fi
    ours_s="$(median <"$ours_runs")"
    gs_s="$(median <"$gs_runs")"

    in_bytes="$(stat -c %s "$input")"
    ours="$(stat -c %s "$out/$file")"
    alone="$(stat -c %s "$gs_out")"
    # The same keep-smaller rule as ours: a larger result gives way to the input.
    ((alone > in_bytes)) && alone="$in_bytes"
    ratio="$(echo "scale=3; $ours / $alone" | bc)"
    time_x="$(echo "scale=3; $ours_s / $gs_s" | bc)"
    echo "$ratio" >>"$ratios"
    echo "$ratio" >>"$all_ratios"
    echo "$time_x" >>"$times"
    echo "$time_x" >>"$all_times"
    flag=""
    if ((ours > in_bytes)); then
      flag="  LARGER THAN THE INPUT"
      larger=1
    fi
    printf '%-7s %-34s %12d %12d %12d %9.3f %9.2f %9.2f %9.2f%s\n' "$preset" "$file" "$in_bytes" "$ours" "$alone" \
      "$ratio" "$ours_s" "$gs_s" "$time_x" "$flag"
  done
  echo "median ours/gs ($preset): size $(median <"$ratios"), time $(median <"$times")"
done
time_median="$(median <"$all_times")"
echo "median ours/gs (all presets): size $(median <"$all_ratios"), time $time_median (goal <= $(goal compress))"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# Where the time goes: stand-ins that log each real helper's wall and CPU time.
timed="$work/timed-tools"
mkdir -p "$timed"
pdfcpu_real="$build/tests/programs/tools/pdfcpu"
[[ -x "$pdfcpu_real" ]] || pdfcpu_real="$build/tools/pdfcpu"
for tool in pdfcpu qpdf gs; do
  real="$(command -v "$tool" || true)"
  [[ "$tool" == pdfcpu ]] && real="$pdfcpu_real"
  cat >"$timed/$tool" <<SCRIPT
#!/bin/sh
exec /usr/bin/time -a -o "$work/helper-times" -f "$tool %e %U %S" "$real" "\$@"
SCRIPT
  chmod 755 "$timed/$tool"
done
: >"$work/helper-times"
job_wall=0
for input in "$corpus"/*.pdf; do
  out="$work/out-timed"
  rm -rf "$out"
  mkdir -p "$out"
  request='{"request":{"tool_id":"pdf_compress","inputs":["'"$input"'"],"urls":[],"dry_run":false,"preset":"medium","output_dir":"'"$out"'","options":{"destination_mode":"output_directory"}}}'
  : >"$work/job-time"
  QUARRENDEL_TOOLS_DIR="$timed" INVOKE_TIME_FILE="$work/job-time" "$invoke" start_job "$request" >/dev/null || true
  job_wall="$(echo "$job_wall + $(tail -n 1 "$work/job-time" 2>/dev/null || echo 0)" | bc)"
done
echo "where the time of $(ls "$corpus"/*.pdf | wc -l) medium jobs goes (wall s, CPU s):"
awk -v job="$job_wall" 'BEGIN { if (job <= 0) job = 1 } { wall[$1] += $2; cpu[$1] += $3 + $4; calls[$1]++; helpers += $2 }
  END {
    for (t in wall) printf "  %-7s %4d calls %8.2f s wall %8.2f s CPU %5.1f%% of the jobs\n", t, calls[t], wall[t], cpu[t], 100 * wall[t] / job
    printf "  %-7s %19.2f s wall %25.1f%% of the jobs\n", "rest", job - helpers, 100 * (job - helpers) / job
  }' "$work/helper-times" || true

# What a document holds: a corpus of files that each meet one rule of the
# verdict, compressed (medium) through the job path. Targets: a form, its
# bookmarks and annotations come out whole; a signed PDF comes out byte for
# byte; a PDF cut at 99% is failed as damaged; forty warnings refuse
# nothing; half a million small objects are read.
holds="$work/holds"
mkdir -p "$holds"
python3 - "$holds" <<'PY'
import sys
out = sys.argv[1]
def write(name, objects, tail=b""):
    data = bytearray(b"%PDF-1.7\n"); offsets = []
    for i, o in enumerate(objects):
        offsets.append(len(data)); data += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
    table = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets: data += b"%010d 00000 n \n" % o
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, table)
    open(out + "/" + name, "wb").write(bytes(data) + tail)
def document(name, fields=0, marks=0, signed=False, pages_extra=b""):
    text = b"".join(b"BT /F1 9 Tf 20 %d Td (Line %d of the text that compression squeezes) Tj ET\n" % (780 - (l % 80) * 9, l) for l in range(400))
    objs = [b"", b"<< /Type /Pages /Kids [3 0 R] /Count 1" + pages_extra + b" >>", b"",
            b"<< /Length %d >>\nstream\n" % len(text) + text + b"endstream",
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", b"<< /Type /Outlines >>"]
    annots = []
    first_mark = len(objs) + 1
    for i in range(marks):
        item = b"<< /Title (Chapter %d) /Dest [3 0 R /Fit] /Parent 6 0 R" % (i + 1)
        if i: item += b" /Prev %d 0 R" % (first_mark + i - 1)
        if i + 1 < marks: item += b" /Next %d 0 R" % (first_mark + i + 1)
        objs.append(item + b" >>")
    if marks: objs[5] = b"<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (first_mark, first_mark + marks - 1, marks)
    for i in range(fields):
        objs.append(b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (f%d) /V (v%d) /Rect [40 %d 200 %d] /P 3 0 R >>" % (i, i, 700 - i * 8, 707 - i * 8))
        annots.append(len(objs))
    if signed:
        objs.append(b"<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 0 0 0] /Contents <" + b"0" * 64 + b"> >>")
        objs.append(b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /V %d 0 R /Rect [0 0 0 0] /P 3 0 R >>" % (len(objs)))
        annots.append(len(objs))
    refs = b" ".join(b"%d 0 R" % a for a in annots)
    objs[0] = b"<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R" + (b" /AcroForm << /Fields [" + refs + b"] >>" if annots else b"") + b" >>"
    objs[2] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >>" + (b" /Annots [" + refs + b"]" if annots else b"") + b" >>"
    write(name, objs)
document("form-76-fields.pdf", fields=76, marks=58)
document("bookmarks-11.pdf", marks=11)
document("signed.pdf", fields=2, signed=True)
document("forty-warnings.pdf", pages_extra=b"".join(b" /K%d 1 /K%d 2" % (k, k) for k in range(1, 41)))
whole = open(out + "/form-76-fields.pdf", "rb").read()
open(out + "/cut-at-99.pdf", "wb").write(whole[:len(whole) * 99 // 100])
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Held [" + b" ".join(b"%d 0 R" % (4 + i) for i in range(500000)) + b"] >>"]
objs += [b"<< /I %d /A [1 2 3] /B /Name /C (s) >>" % i for i in range(500000)]
write("objects-500k.pdf", objs)
PY
count_held() {  # form fields and outline items, as qpdf lists them; "- -" when it cannot
  # qpdf's status 3 (warnings) still lists them; a file it cannot read lists nothing.
  { qpdf --json --json-key=acroform --json-key=outlines "$1" 2>/dev/null || true; } |
    python3 -c 'import json,sys
try: d=json.load(sys.stdin)
except ValueError: print("- -"); sys.exit()
n=0; todo=[d.get("outlines",[])]
while todo:
  for o in todo.pop(): n+=1; todo.append(o.get("kids",[]))
print(len(d.get("acroform",{}).get("fields",[])), n)'
}
# A field of the job's last answer ("state", or the first note or reason);
# empty when the answer is not the driver's.
answer_field() {
  printf '%s' "$2" | python3 -c 'import json,sys
try: p=json.load(sys.stdin).get("payload",{})
except ValueError: p={}
r=p.get("result") or {}
print(p.get("state","") if sys.argv[1]=="state" else ((r.get("file_notes") or r.get("skipped_reasons") or [p.get("message","")])[0]))' "$1"
}
missed=0
echo
printf '%-22s %10s %10s %8s %-12s %s\n' "what it holds" "in bytes" "out bytes" "wall s" "fields/marks" "outcome"
for input in "$holds"/*.pdf; do
  name="$(basename "$input")"
  out="$work/holds-out/${name%.pdf}"
  mkdir -p "$out"
  request='{"request":{"tool_id":"pdf_compress","inputs":["'"$input"'"],"urls":[],"dry_run":false,"preset":"medium","output_dir":"'"$out"'","options":{"destination_mode":"output_directory"}}}'
  start="$(now)"
  answer="$("$invoke" start_job "$request" | tail -n 1)" || true
  wall="$(echo "$(now) - $start" | bc)"
  placed="$out/$name"
  state="$(answer_field state "$answer")"
  said="$(answer_field said "$answer")"
  held_in="$(count_held "$input")"
  held_out="-"
  [[ -f "$placed" ]] && held_out="$(count_held "$placed")"
  target=ok
  case "$name" in
    cut-at-99.pdf) [[ "$state" == failed && "$said" == *"It is damaged or is not a PDF."* ]] || target=MISSED ;;
    signed.pdf) [[ -f "$placed" ]] && cmp -s "$input" "$placed" || target=MISSED ;;
    *) [[ "$state" == finished && -f "$placed" && "$held_out" == "$held_in" ]] || target=MISSED ;;
  esac
  [[ "$target" == ok ]] || missed=1
  printf '%-22s %10s %10s %8.2f %-12s %s: %s\n' "${name%.pdf}" "$(stat -c %s "$input")" \
    "$( [[ -f "$placed" ]] && stat -c %s "$placed" || echo -)" "$wall" "${held_out// //}" "$target" "${said:0:90}"
done
check_goal compress "$time_median" "the median time of ours/gs"
status="$larger"
(( missed == 0 )) || status=1
bench_exit "$status"
