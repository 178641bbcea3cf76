#!/usr/bin/env bash
# The layer check run on copies of src/, each with one fault put in: every
# fault must fail the check with its own line, and the untouched copy (and a
# system header in either spelling) must pass.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
check="$root/scripts/check-layers.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# case name | file to add under the copy | its text | expected exit | text the output must hold
cases=(
  "untouched tree|||0|0 point up"
  "system headers in both spellings|util/system_headers.h|#include <vector>\n#include \"stdint.h\"|0|0 point up"
  "upward include in quotes|util/upward_quoted.h|#include \"app/page_bridge.h\"|1|util includes app"
  "upward include in angle brackets|util/upward_angled.h|#include <app/page_bridge.h>|1|util includes app"
  "upward include through dots|core/upward_dots.h|#include <tools/../jobs/job_manager.h>|1|core includes jobs"
  "a C file that includes up|util/upward.c|#include \"core/process.h\"|1|util includes core"
  "a folder with no place in the order|gadgets/lonely.h|#pragma once|1|src/gadgets/lonely.h lies in no layer"
  "an include after a comment|core/after_comment.h|#pragma once\n#include /*c*/ \"app/page_bridge.h\"|1|src/core/after_comment.h:2: core includes app"
  "an include spelt with a digraph|core/digraph.h|%:include \"app/page_bridge.h\"|1|core includes app"
  "an include split over two lines|core/spliced.h|#include \\\\\n  \"app/page_bridge.h\"|1|src/core/spliced.h:1: core includes app"
  "includes inside comments are none|core/commented_out.h|// #include \"app/page_bridge.h\"\n/*\n#include \"app/page_bridge.h\"\n*/\n// a comment that goes on \\\\\n#include \"app/page_bridge.h\"|0|0 point up"
  "an include named through a macro|core/macro.h|#define HEADER \"app/page_bridge.h\"\n#include HEADER|1|src/core/macro.h:2: the included file is named through a macro"
  "a tool including more of the checker than its protocol|tools/pdf/checker_inside.h|#include \"pdf_checker/pdf_checker.h\"|1|only pdf_checker/protocol.h"
  "the checker including the core|pdf_checker/uses_core.h|#include \"core/process.h\"|1|the PDF checker includes core"
  "the checker including the utilities|pdf_checker/uses_util.h|#include <util/text.h>|1|the PDF checker includes util"
  "the core including the checker's protocol|core/protocol_user.h|#include \"pdf_checker/protocol.h\"|0|0 point up"
  # Headers of any ending are files of the tree, as includers and as included.
  "a .hh header that includes up|util/planted.hh|#include \"app/page_bridge.h\"|1|src/util/planted.hh:1: util includes app"
  "an include of a .hh header above|core/uses_hh.h|#include \"app/planted.hh\"|1|core includes app (\"app/planted.hh\")"
  "an include of a .hxx header above|core/uses_hxx.h|#include <shell/planted.hxx>|1|core includes shell"
  "an include of an .ipp file above|util/uses_ipp.h|#include \"jobs/planted.ipp\"|1|util includes jobs"
  "an include of a .tcc file above|util/uses_tcc.h|#include \"tools/video/planted.tcc\"|1|util includes tools/video"
  "a header without an ending that includes up|util/planted|#include \"app/page_bridge.h\"|1|src/util/planted:1: util includes app"
  # A link is judged as the file it leads to.
  "a header linked into a lower folder|util/linked.h|-> ../app/page_bridge.h|1|core includes app (\"app/page_bridge.h\" through the link src/util/linked.h)"
  "a link above to a lower header is that header|app/text_link.h|-> ../util/text.h|0|0 point up"
  "a link that leads out of the tree|util/outside.h|-> /usr/include/stdio.h|1|src/util/outside.h is a link that leads nowhere or out of the source folder"
  "a link that leads nowhere|util/dangling.h|-> ../util/not_there.h|1|src/util/dangling.h is a link that leads nowhere"
  # The rooms of the runtime include only the rooms below them.
  "a check including the top of a run|tools/runtime/media/uses_batch.h|#include \"tools/runtime/batch/batch.h\"|1|src/tools/runtime/media/uses_batch.h:1: tools/runtime/media includes tools/runtime/batch (\"tools/runtime/batch/batch.h\"), which lies above it in the runtime's order"
  "the helper runner including a check|tools/runtime/helpers/uses_pdf.h|#include <tools/runtime/pdf/pdf_check.h>|1|tools/runtime/helpers includes tools/runtime/pdf"
  "the run records including the disk|tools/runtime/run/uses_disk.h|#include \"tools/runtime/disk/write_failure.h\"|1|tools/runtime/run includes tools/runtime/disk"
  "outputs including inputs through dots|tools/runtime/outputs/uses_inputs.h|#include \"../inputs/input_discovery.h\"|1|tools/runtime/outputs includes tools/runtime/inputs"
  "a room including the rooms below it|tools/runtime/inputs/uses_lower.h|#include \"tools/runtime/outputs/output_paths.h\"\n#include \"tools/runtime/helpers/run_helper.h\"\n#include \"tools/runtime/run/run.h\"|0|0 point up"
  "a lower room reached through a link in a higher one|tools/runtime/disk/linked_batch.h|-> ../batch/batch.h|1|tools/runtime/places includes tools/runtime/batch (\"tools/runtime/batch/batch.h\" through the link src/tools/runtime/disk/linked_batch.h)"
  "a room that has no place in the order|tools/runtime/gadgets/lonely.h|#pragma once|1|src/tools/runtime/gadgets/lonely.h lies in no room of the runtime's order"
  "a file of the runtime outside every room|tools/runtime/loose.h|#pragma once|1|src/tools/runtime/loose.h lies in no room of the runtime's order"
)

# Files some rows need beside the one they add: file|text (a text "-> target" makes a link).
extra_for() {
  case "$1" in
    "an include of a .hh header above") echo "app/planted.hh|#pragma once" ;;
    "an include of a .hxx header above") echo "shell/planted.hxx|#pragma once" ;;
    "an include of an .ipp file above") echo "jobs/planted.ipp|int x = 0;" ;;
    "an include of a .tcc file above") echo "tools/video/planted.tcc|int y = 0;" ;;
    "a header linked into a lower folder") echo 'core/uses_link.h|#include "util/linked.h"' ;;
    "a link above to a lower header is that header") echo 'util/uses_text_link.h|#include "app/text_link.h"' ;;
    "a lower room reached through a link in a higher one") echo 'tools/runtime/places/uses_link.h|#include "tools/runtime/disk/linked_batch.h"' ;;
  esac
}

# Writes `text` at `path`, or makes a link there when the text is "-> target".
plant() {
  local path="$1" text="$2"
  mkdir -p "$(dirname "$path")"
  if [ "${text#-> }" != "$text" ]; then
    ln -s "${text#-> }" "$path"
  else
    printf '%b\n' "$text" >"$path"
  fi
}

for row in "${cases[@]}"; do
  IFS='|' read -r name file text want_status want_text <<<"$row"
  copy="$work/src"
  rm -rf "$copy"
  cp -r "$root/src" "$copy"
  if [ -n "$file" ]; then plant "$copy/$file" "$text"; fi
  extra="$(extra_for "$name")"
  if [ -n "$extra" ]; then plant "$copy/${extra%%|*}" "${extra#*|}"; fi
  status=0
  output="$(bash "$check" "$copy" 2>&1)" || status=$?
  if [ "$status" -ne "$want_status" ] || ! grep -qF -- "$want_text" <<<"$output"; then
    echo "FAIL: $name: exit $status (wanted $want_status), output:"
    echo "$output" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
done

[ "$failures" -eq 0 ]
