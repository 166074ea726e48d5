#!/usr/bin/env bash
# Counts the results that scripts/test.sh collects in a folder: the JUnit
# files (one per test run: ctest's --output-junit, or a Google Test
# program's own XML output) and the lines of the *.tsv files (each
# "passed|failed|skipped<TAB>name<TAB>why", one per check script and per
# skip a check makes itself). Prints the failed ones by name, then the line
# "N passed, N failed, N skipped", then the skipped ones with their reasons.
#
#   scripts/summarize-tests.sh RESULTS-FOLDER
#
# Exit status 1 when anything failed, or under CI (CI=true) when anything
# was skipped; 0 otherwise.
set -euo pipefail
results=$1

shopt -s nullglob
lines=$(for file in "$results"/*.xml; do
  run=$(basename "$file" .xml)
  # One output line per test case: "passed|failed|skipped<TAB>[run] name<TAB>reason".
  awk -v run="$run" '
    function attribute(key,    rest) {
      if (!match($0, key "=\"[^\"]*\"")) return ""
      rest = substr($0, RSTART + length(key) + 2, RLENGTH - length(key) - 3)
      return rest
    }
    function text(s) {
      gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s); gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s)
      gsub(/&#x0A;/, " ", s); gsub(/&#x09;|\t/, " ", s); gsub(/&amp;/, "\\&", s)
      return s
    }
    function finish() {
      if (name != "") printf "%s\t[%s] %s\t%s\n", state, run, text(name), text(why)
      name = ""
    }
    /<testcase / {
      finish()
      name = attribute("name")
      suite = attribute("classname")
      if (index(name, ".") == 0 && suite != "") name = suite "." name
      state = "passed"; why = ""; reason_next = 0
      if ($0 ~ /status="fail"/) state = "failed"
      if ($0 ~ /status="notrun"/ || $0 ~ /result="skipped"/) state = "skipped"
      if ($0 ~ /\/>[[:space:]]*$/) finish()
      next
    }
    name == "" { next }
    /<failure/ { state = "failed" }
    /<skipped/ {
      if (state != "failed") state = "skipped"
      message = attribute("message")
      sub(/^.*&#x0A;/, "", message)
      if (message != "" && message != "SKIP_REGULAR_EXPRESSION_MATCHED") why = message
    }
    reason_next { why = $0; reason_next = 0 }
    /: Skipped$/ { reason_next = 1 }
    /<\/testcase>/ { finish() }
    END { finish() }
  ' "$file"
done
for file in "$results"/*.tsv; do cat "$file"; done)

count() { [ -z "$lines" ] && echo 0 || grep -c "^$1	" <<<"$lines" || true; }
passed=$(count passed)
failed=$(count failed)
skipped=$(count skipped)

if [ "$failed" -gt 0 ]; then
  echo "failed:"
  grep "^failed	" <<<"$lines" | cut -f2 | sed 's/^/  /'
fi
echo "$passed passed, $failed failed, $skipped skipped"
if [ "$skipped" -gt 0 ]; then
  echo "skipped:"
  grep "^skipped	" <<<"$lines" | awk -F'\t' '{print "  " $2 ($3 != "" ? ": " $3 : "")}'
fi
[ "$failed" -eq 0 ] || exit 1
if [ "$skipped" -gt 0 ] && [ "${CI:-}" = true ]; then
  echo "under CI=true a skipped test fails the run: it did not check anything"
  exit 1
fi
