#!/usr/bin/env bash
# Checks that every #include of a file under src/ points down or sideways in
# the layer order, low to high:
#   util < core, pdf_checker < state, bootstrap, updates < tools/runtime
#        < tools/<family> < jobs < app < shell
# (pdf_checker is the PDF checker program; the core includes only its
# protocol header.)
# Both spellings count: src/ is an include folder, so <app/x.h> reaches the
# same file as "app/x.h". Names each include that points up (file:line and
# both layers) and fails; a source file in a folder that has no place in the
# order fails too, whatever it includes, so a new folder gets one.
# Usage: scripts/check-layers.sh [source folder] (src/ of this checkout by
# default; the check's own test points it at a copy).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${1:-$root/src}"

files="$(find . -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' -o -name '*.inc' \) \
  -printf '%P\n' | LC_ALL=C sort)"

# First the list of files (to tell an include of src/ from any other), then
# every include line as file:line:text.
{
  printf '%s\n' "$files"
  printf '\n'
  printf '%s\n' "$files" | xargs -d '\n' grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' || true
} | LC_ALL=C awk '
  function layer(path,    parts, n) {
    n = split(path, parts, "/")
    if (parts[1] == "util") return "0 util"
    if (parts[1] == "core") return "1 core"
    if (parts[1] == "pdf_checker") return "1 pdf_checker"
    if (parts[1] == "state" || parts[1] == "bootstrap" || parts[1] == "updates") return "2 " parts[1]
    if (parts[1] == "tools" && n >= 3) return parts[2] == "runtime" ? "3 tools/runtime" : "4 tools/" parts[2]
    if (parts[1] == "jobs") return "5 jobs"
    if (parts[1] == "app") return "6 app"
    if (parts[1] == "shell") return "7 shell"
    return ""
  }
  # "a/b/../c" as "a/c".
  function tidy(path,    parts, n, i, out, k) {
    n = split(path, parts, "/")
    k = 0
    for (i = 1; i <= n; i++) {
      if (parts[i] == "." || parts[i] == "") continue
      if (parts[i] == ".." && k > 0) { k--; continue }
      out[++k] = parts[i]
    }
    path = ""
    for (i = 1; i <= k; i++) path = path (i > 1 ? "/" : "") out[i]
    return path
  }
  BEGIN { listing = 1 }
  listing && $0 == "" { listing = 0; next }
  listing {
    known[$0] = 1
    if (layer($0) == "") {
      printf "src/%s lies in no layer of the order\n", $0 > "/dev/stderr"
      unplaced++
    }
    next
  }
  {
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    line = rest; sub(/:.*/, "", line)
    text = substr(rest, length(line) + 2)
    angled = 0
    if (match(text, /^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"/)) {
      target = substr(text, RSTART, RLENGTH); sub(/^[^"]*"/, "", target); sub(/"$/, "", target)
    } else if (match(text, /^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]+>/)) {
      target = substr(text, RSTART, RLENGTH); sub(/^[^<]*</, "", target); sub(/>$/, "", target)
      angled = 1
    } else next
    target = tidy(target)
    # Both spellings are found below src/ first; quoted ones then beside the
    # file. An angled name that is not below src/ is a system header.
    if (!(target in known)) {
      if (angled) next
      dir = file; sub(/\/[^\/]*$/, "", dir)
      beside = tidy(dir "/" target)
      if (!(beside in known)) next
      target = beside
    }
    from = layer(file); to = layer(target)
    # A file outside every layer was named once above.
    if (from == "" || to == "") next
    checked++
    split(from, f, " "); split(to, t, " ")
    if (t[1] + 0 > f[1] + 0) {
      printf "src/%s:%s: %s includes %s (\"%s\"), which lies above it\n", file, line, f[2], t[2], target > "/dev/stderr"
      up++
    }
  }
  END {
    printf "layers: %d includes checked, %d point up\n", checked, up
    exit (up > 0 || unplaced > 0) ? 1 : 0
  }
'
