#!/usr/bin/env bash
# Checks that every #include of a file under src/ points down or sideways in
# the layer order, low to high:
#   util < core, pdf_checker < state, bootstrap, updates < tools/runtime
#        < tools/<family> < jobs < app < shell
# pdf_checker is the PDF checker, a program of its own: it includes none of
# the other folders, and they include only its protocol header.
# Inside tools/runtime the rooms have an order of their own, low to high:
#   run < disk < places < helpers < media < pdf < outputs < inputs < batch
# and a room includes only itself and the rooms below it; a file of the
# runtime outside these rooms has no place.
# Includes are read as the compiler reads them: lines joined at a backslash,
# comments stripped by the preprocessor itself, so an include after a comment
# counts and one inside a comment does not. An include whose file is named
# through a macro cannot be checked and fails.
# Both spellings count: src/ is an include folder, so <app/x.h> reaches the
# same file as "app/x.h". Every file below src/ is placed, whatever its
# ending (.hh, .ipp, none); a link is judged as the file it leads to, and one
# that leads nowhere or out of src/ fails. Only notes and build files
# (README.md, CMakeLists.txt, .md, .txt, .cmake) are not read for includes.
# Names each include that points up (file:line and both layers) and fails; a
# file in a folder that has no place in the order fails too, whatever it
# includes, so a new folder gets one.
# Usage: scripts/check-layers.sh [source folder] (src/ of this checkout by
# default; the check's own test points it at a copy).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${1:-$root/src}"

# Every file below the folder counts, whatever its ending (a header may be
# .hh, .ipp or have none); only the notes and build files are not read for
# includes. A link is judged as the file it leads to, so a header linked into
# a lower folder still lies where it really is.
files="$(find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)"
source_files="$(printf '%s\n' "$files" | grep -v -E '(^|/)(README\.md|CMakeLists\.txt)$|\.(md|txt|cmake)$' || true)"

# Each link as "link<TAB>what it leads to below the folder", or "link<TAB>"
# when it leads nowhere or out of the folder.
top="$(pwd -P)"
links="$(find . -type l -printf '%P\n' | LC_ALL=C sort | while IFS= read -r link; do
  real="$(realpath -e -- "$link" 2>/dev/null || true)"
  case "$real" in
    "$top"/*) printf '%s\t%s\n' "$link" "${real#"$top"/}" ;;
    *) printf '%s\t\n' "$link" ;;
  esac
done)"

# Every include-like directive of one file as file:line:text, after the
# compiler's first three steps (a spliced line keeps its first line's number).
# A file the preprocessor cannot read is named with line 0.
directives_of() {
  local file="$1" stripped
  if ! stripped="$(awk '{
        line = $0; joined = 0
        while (line ~ /\\$/ && (getline next_line) > 0) { line = substr(line, 1, length(line) - 1) next_line; joined++ }
        print line
        for (; joined > 0; joined--) print ""
      }' "$file" | cpp -x c++ -fpreprocessed -dD -E - 2>/dev/null)"; then
    printf '%s:0:unreadable\n' "$file"
    return 0
  fi
  awk -v file="$file" '
    /^# [0-9]+ "/ { split($0, marker, " "); line = marker[2]; next }
    { line++ }
    /^[[:space:]]*(#|%:)[[:space:]]*(include|include_next|import)([^[:alnum:]_]|$)/ { printf "%s:%d:%s\n", file, line - 1, $0 }
  ' <<<"$stripped"
}
export -f directives_of

# First the list of files (to tell an include of src/ from any other), then
# every include line as file:line:text.
{
  printf '%s\n' "$files"
  printf '\n'
  if [ -n "$links" ]; then printf '%s\n' "$links"; fi
  printf '\n'
  printf '%s\n' "$source_files" | grep -v '^$' | xargs -r -d '\n' -n 16 -P "$(nproc)" bash -c 'for f; do directives_of "$f"; done' _ |
    LC_ALL=C sort -t: -k1,1 -k2,2n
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
  # The room of a file of the runtime (its rank and name), "" for none.
  function room(path,    parts, n, i) {
    n = split(path, parts, "/")
    if (parts[1] != "tools" || parts[2] != "runtime") return ""
    if (n < 4) return ""
    for (i = 1; i <= rooms_n; i++) if (rooms[i] == parts[3]) return i " tools/runtime/" parts[3]
    return ""
  }
  function in_runtime(path) { return path ~ /^tools\/runtime\// }
  function in_checker(path) { return path ~ /^pdf_checker\// }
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
  BEGIN { listing = 1; rooms_n = split("run disk places helpers media pdf outputs inputs batch", rooms, " ") }
  listing == 1 && $0 == "" { listing = 2; next }
  listing == 1 {
    known[$0] = 1
    if (layer($0) == "") {
      printf "src/%s lies in no layer of the order\n", $0 > "/dev/stderr"
      unplaced++
    } else if (in_runtime($0) && room($0) == "") {
      printf "src/%s lies in no room of the runtime'"'"'s order\n", $0 > "/dev/stderr"
      unplaced++
    }
    next
  }
  listing == 2 && $0 == "" { listing = 0; next }
  listing == 2 {
    tab = index($0, "\t")
    link = substr($0, 1, tab - 1); real = substr($0, tab + 1)
    if (real == "") {
      printf "src/%s is a link that leads nowhere or out of the source folder, so it cannot be placed\n", link > "/dev/stderr"
      unplaced++
    } else {
      leads_to[link] = real
      if ((layer(real) == "" || (in_runtime(real) && room(real) == "")) && !(real in known)) {
        printf "src/%s leads to src/%s, which lies in no layer of the order\n", link, real > "/dev/stderr"
        unplaced++
      }
    }
    next
  }
  {
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    line = rest; sub(/:.*/, "", line)
    text = substr(rest, length(line) + 2)
    if (line == 0) {
      printf "src/%s: the preprocessor cannot read it, so its includes cannot be checked\n", file > "/dev/stderr"
      refused++
      next
    }
    angled = 0
    if (match(text, /^[[:space:]]*(#|%:)[[:space:]]*[a-z_]+[[:space:]]*"[^"]+"/)) {
      target = substr(text, RSTART, RLENGTH); sub(/^[^"]*"/, "", target); sub(/"$/, "", target)
    } else if (match(text, /^[[:space:]]*(#|%:)[[:space:]]*[a-z_]+[[:space:]]*<[^>]+>/)) {
      target = substr(text, RSTART, RLENGTH); sub(/^[^<]*</, "", target); sub(/>$/, "", target)
      angled = 1
    } else {
      printf "src/%s:%s: the included file is named through a macro, which this check cannot follow; name it in quotes\n", file, line > "/dev/stderr"
      refused++
      next
    }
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
    # A link is judged where it leads, both as the includer and the included.
    named = target
    if (file in leads_to) file_at = leads_to[file]; else file_at = file
    if (target in leads_to) target = leads_to[target]
    via = named != target ? sprintf(" through the link src/%s", named) : ""
    from = layer(file_at); to = layer(target)
    # A file outside every layer was named once above.
    if (from == "" || to == "") next
    checked++
    if (in_checker(file_at) && !in_checker(target)) {
      printf "src/%s:%s: the PDF checker includes %s (\"%s\"); it is a program of its own and includes none of the other folders\n", file, line, substr(to, 3), target > "/dev/stderr"
      up++
      next
    }
    if (!in_checker(file_at) && in_checker(target) && target != "pdf_checker/protocol.h") {
      printf "src/%s:%s: %s includes \"%s\"; only pdf_checker/protocol.h of the PDF checker is for other folders\n", file, line, substr(from, 3), target > "/dev/stderr"
      up++
      next
    }
    split(from, f, " "); split(to, t, " ")
    if (t[1] + 0 > f[1] + 0) {
      printf "src/%s:%s: %s includes %s (\"%s\"%s), which lies above it\n", file, line, f[2], t[2], target, via > "/dev/stderr"
      up++
      next
    }
    # Between the rooms of the runtime, the same rule by their order.
    if (in_runtime(file_at) && in_runtime(target)) {
      from_room = room(file_at); to_room = room(target)
      if (from_room == "" || to_room == "") next
      split(from_room, fr, " "); split(to_room, tr, " ")
      if (tr[1] + 0 > fr[1] + 0) {
        printf "src/%s:%s: %s includes %s (\"%s\"%s), which lies above it in the runtime'"'"'s order\n", file, line, fr[2], tr[2], target, via > "/dev/stderr"
        up++
      }
    }
  }
  END {
    printf "layers: %d includes checked, %d point up or across, %d cannot be checked\n", checked, up, refused
    exit (up > 0 || unplaced > 0 || refused > 0) ? 1 : 0
  }
'
