#!/usr/bin/env bash
# Runs every fuzz target of build-fuzz for FUZZ_SECONDS each (default 600), one after the
# other, at low priority. Each starts from its seed corpus in fuzz/ and keeps what it finds
# in build-fuzz/work/<target>; a finding stops the run with a non-zero status and leaves
# the input in build-fuzz/findings/. FUZZ_TARGETS picks some of them by name.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-600}
bin=build-fuzz/bin
declare -A corpus=(
  [fuzz_request_document]=fuzz/corpus
  [fuzz_profile_file]=fuzz/corpus_profile_file
  [fuzz_police_handler]=fuzz/corpus_police_handler
  [fuzz_doorlock_handler]=fuzz/corpus_doorlock_handler
  [fuzz_member_handler]=fuzz/corpus_member_handler
)
declare -A maxlen=(
  [fuzz_request_document]=16384
  [fuzz_profile_file]=4096
  [fuzz_police_handler]=20000
  [fuzz_doorlock_handler]=20000
  [fuzz_member_handler]=20000
)
declare -A dict=(
  [fuzz_request_document]=fuzz/request_document.dict
  [fuzz_doorlock_handler]=fuzz/handler_requests.dict
  [fuzz_member_handler]=fuzz/handler_requests.dict
)

targets=${FUZZ_TARGETS:-${!corpus[*]}}
mkdir -p build-fuzz/findings
for target in $targets; do
  work=build-fuzz/work/$target
  mkdir -p "$work"
  args=(-max_total_time="$seconds" -max_len="${maxlen[$target]}" -print_final_stats=1
        -artifact_prefix=build-fuzz/findings/"$target"-)
  [ -n "${dict[$target]:-}" ] && args+=(-dict="${dict[$target]}")
  echo "== $target for ${seconds}s"
  status=0
  nice -n 10 "$bin/$target" "${args[@]}" "$work" "${corpus[$target]}" \
    >"build-fuzz/$target.log" 2>&1 || status=$?
  grep -E '^(#[0-9]+ +(INITED|DONE)|stat::|SUMMARY|broken)' "build-fuzz/$target.log" || true
  [ "$status" -eq 0 ] || { echo "$target: finding, see build-fuzz/$target.log"; exit 1; }
done
