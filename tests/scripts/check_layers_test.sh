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
)

for row in "${cases[@]}"; do
  IFS='|' read -r name file text want_status want_text <<<"$row"
  copy="$work/src"
  rm -rf "$copy"
  cp -r "$root/src" "$copy"
  if [ -n "$file" ]; then
    mkdir -p "$(dirname "$copy/$file")"
    printf '%b\n' "$text" >"$copy/$file"
  fi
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
