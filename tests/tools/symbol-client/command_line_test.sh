#!/bin/sh
# The tool binary: the README's decode command succeeds with the prefixed option summary on
# standard error and the archive and report on standard output, and an upload without a server is
# refused with exit status 1.
# Arguments: <QVXJyqClient> <fixture dSYM> <scratch folder>
set -u
tool=$1
dsym=$2
work=$3
rm -rf "$work" && mkdir -p "$work/symbols/tmp" || exit 1
fail() { echo "FAILED: $*"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }

"$tool" -decode "symbolsfile=$dsym" "outdir=$work/symbols" "tempdir=$work/symbols/tmp" verbose=1 \
  logLevel=ALL >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "decode exited $status"
prefix='[0-9]\{4\}-[0-9][0-9]-[0-9][0-9] [0-9:]\{8\}\.[0-9]\{3\} QVXJyqClient\[[0-9]*:[0-9]*\] '
grep -q "^${prefix}INFO	Config            	\[qvx_runtime_options.cpp:[0-9]*-[0-9]*\] Program runtime options\.\.\.\$" "$work/err" ||
  fail "no prefixed summary"
grep -q "^	-decode server=(null)\$" "$work/err" || fail "no decode line"
grep -qF "	symbolsfile='$dsym'" "$work/err" || fail "no symbolsfile line"
grep -q "^QVXJyqClient version 8.349.1.1007 built on 2026-10-05\$" "$work/out" || fail "no banner"
grep -q "^symbols file path: $work/symbols/quorvaneSymbols.zip\$" "$work/out" || fail "no archive line"
grep -q "^Decoded symbol files:\$" "$work/out" || fail "no decode report"
unzip -tq "$work/symbols/quorvaneSymbols.zip" >/dev/null || fail "archive does not test clean"

"$tool" -upload appid=a apitoken=t "symbolsfile=$dsym" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || fail "upload without server exited $status"
[ "$(tail -n 1 "$work/out")" = "*** Invalid runtime options - program terminating ***" ] || fail "termination line"
grep -q "SEVERE	Config            	.*] Please specify a server (e.g. symbols.example.com)\$" "$work/err" ||
  fail "no reason on standard error"
