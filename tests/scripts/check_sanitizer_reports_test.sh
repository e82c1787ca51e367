#!/bin/sh
# scripts/check-sanitizer-reports on test logs laid out as CTest writes them: each report in a
# test's output fails the run with the test's name and the report's first line, also one printed
# after the test passed; the crash tests' reports pass while those tests run, and only then.
# Arguments: <the script> <scratch folder>
set -u
script=$1
work=$2
rm -rf "$work" && mkdir -p "$work/Testing/Temporary" || exit 1
log=$work/Testing/Temporary/LastTest.log
failures=0

# One test of the log: "test <ctest name>" then its output on standard input.
test_block() {
  printf '%s\n' "1/9 Testing: $1" "1/9 Test: $1" 'Command: "/b/test_x"' 'Output:' \
    '----------------------------------------------------------'
  cat
  printf '%s\n' '<end of output>' 'Test time =   0.01 sec' \
    '----------------------------------------------------------' 'Test Passed.' ''
}

# expect <case> <exit status> <the whole standard output expected>; the log is already written.
expect() {
  "$script" "$work" >"$work/out" 2>"$work/err"
  status=$?
  if [ "$status" -ne "$2" ] || [ "$(cat "$work/out")" != "$3" ]; then
    echo "FAILED: $1: exit $status (expected $2)"
    echo "--- stdout"; cat "$work/out"; echo "--- expected"; echo "$3"; echo "--- stderr"; cat "$work/err"
    failures=$((failures + 1))
  fi
}

summary="in the tests' output, in full in $log"

# A test whose own output is clean, with text that only looks like a sanitizer's.
clean() {
  test_block Suite.Clean <<'EOF'
[ RUN      ] Suite.Clean
QVXBeaconResponseSanitizer repaired "runtime error" in a key
[       OK ] Suite.Clean (1 ms)
EOF
}

# The crash reporter's tests: what their forked children do on purpose, as the sanitizers print
# it (deadly signals, a null store, two threads' writes to one address, interleaved).
crash_test() {
  cat <<'EOF'
[ RUN      ] CrashReporterTest.RealCrashesLeaveACompleteReport
ThreadSanitizer:DEADLYSIGNAL
==4598==ERROR: ThreadSanitizer: SEGV on unknown address 0x0000000011f6 (pc 0x1 bp 0x2 sp 0x3 T4598)
ThreadSanitizer: nested bug in the same thread, aborting.
AddressSanitizer:DEADLYSIGNAL
=================================================================
==4621==ERROR: AddressSanitizer: FPE on unknown address 0x00000000120d (pc 0x1 bp 0x2 sp 0x3 T0)
==4621==The signal is caused by a READ memory access.
[       OK ] CrashReporterTest.RealCrashesLeaveACompleteReport (90 ms)
EOF
}
writer_test() {
  cat <<'EOF'
[ RUN      ] CrashReporterTest.AWriterThatFaultsLeavesNothingPendingAndTwoCrashesLeaveOneReport
/src/platform/crash/crash_reporter.cpp:613:42: runtime error: store to null pointer of type 'volatile int'
ThreadSanitizer:DEADLYSIGNAL
==================
WARNING: ThreadSanitizer: data race (pid=32660)
  Write of size 4 at 0x780000000010 by thread T3:
SUMMARY: ThreadSanitizer: data race /src/tests/platform/crash/crash_reporter_test.cpp:85 in operator()
==================
==32660==ERROR: ThreadSanitizer: SEGV on unknown address 0x000000007f94 (pc 0x1 bp 0x2 sp 0x3 T32660)
ThreadSanitizer==32660==The signal is caused by a WRITE memory access.
:DEADLYSIGNAL
[       OK ] CrashReporterTest.AWriterThatFaultsLeavesNothingPendingAndTwoCrashesLeaveOneReport (9 ms)
EOF
}
writer=CrashReporterTest.AWriterThatFaultsLeavesNothingPendingAndTwoCrashesLeaveOneReport

clean >"$log"
{ crash_test | test_block CrashReporterTest.RealCrashesLeaveACompleteReport; } >>"$log"
{ writer_test | test_block "$writer"; } >>"$log"
{ { crash_test; writer_test; clean | sed -n '/RUN/,/OK/p'; } | test_block 'test_x (whole)'; } >>"$log"
expect "clean tests and the expected crash reports" 0 ""

# A race reported at exit, after the test passed.
clean >"$log"
test_block Suite.RaceAtExit <<'EOF' >>"$log"
[ RUN      ] Suite.RaceAtExit
[       OK ] Suite.RaceAtExit (3 ms)
[  PASSED  ] 1 test.
==================
WARNING: ThreadSanitizer: data race (pid=15094)
  Write of size 8 at 0x7b0800020780 by main thread:
==================
WARNING: ThreadSanitizer: data race (pid=15094)
EOF
expect "a race at exit" 1 "sanitizer report in Suite.RaceAtExit: WARNING: ThreadSanitizer: data race (pid=15094)
sanitizer report in Suite.RaceAtExit: WARNING: ThreadSanitizer: data race (pid=15094)
2 sanitizer reports $summary"

# Each sanitizer's first line, in a test of its own and in a whole run, where the test that ran is
# named.
test_block Suite.Kinds <<'EOF' >"$log"
[ RUN      ] Suite.Kinds
==77==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010 at pc 0x1
SUMMARY: AddressSanitizer: heap-use-after-free a.cpp:3 in f()
/src/a.cpp:12:7: runtime error: signed integer overflow: 2147483647 + 1 cannot be represented
SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior /src/a.cpp:12:7
[  FAILED  ] Suite.Kinds (3 ms)
==77==ERROR: LeakSanitizer: detected memory leaks
EOF
test_block 'test_x (whole)' <<'EOF' >>"$log"
[ RUN      ] Suite.One
[       OK ] Suite.One (1 ms)
[ RUN      ] Suite.Two
WARNING: ThreadSanitizer: lock-order-inversion (potential deadlock) (pid=9)
[       OK ] Suite.Two (1 ms)
FATAL: ThreadSanitizer CHECK failed: tsan_rtl.cpp:1 "((x)) != (0)" (0x0, 0x0)
EOF
expect "every kind, attributed" 1 "sanitizer report in Suite.Kinds: ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010 at pc 0x1
sanitizer report in Suite.Kinds: /src/a.cpp:12:7: runtime error: signed integer overflow: 2147483647 + 1 cannot be represented
sanitizer report in Suite.Kinds: ERROR: LeakSanitizer: detected memory leaks
sanitizer report in test_x (whole) (in Suite.Two): WARNING: ThreadSanitizer: lock-order-inversion (potential deadlock) (pid=9)
sanitizer report in test_x (whole): FATAL: ThreadSanitizer CHECK failed: tsan_rtl.cpp:1 \"((x)) != (0)\" (0x0, 0x0)
5 sanitizer reports $summary"

# The crash tests are excepted while they run and only then; the same reports in any other test,
# and a report after such a test ended, fail.
test_block CrashReporterTest.RealCrashesLeaveACompleteReport <<'EOF' >"$log"
[ RUN      ] CrashReporterTest.RealCrashesLeaveACompleteReport
ThreadSanitizer:DEADLYSIGNAL
==4598==ERROR: ThreadSanitizer: SEGV on unknown address 0x0000000011f6 (pc 0x1 bp 0x2 sp 0x3 T4598)
[       OK ] CrashReporterTest.RealCrashesLeaveACompleteReport (90 ms)
WARNING: ThreadSanitizer: data race (pid=4590)
EOF
{ crash_test; writer_test; } | sed 's/CrashReporterTest\.[A-Za-z]*/Suite.Crashes/' |
  test_block Suite.Crashes >>"$log"
expect "the exception's bounds" 1 "sanitizer report in CrashReporterTest.RealCrashesLeaveACompleteReport: WARNING: ThreadSanitizer: data race (pid=4590)
sanitizer report in Suite.Crashes: ERROR: ThreadSanitizer: SEGV on unknown address 0x0000000011f6 (pc 0x1 bp 0x2 sp 0x3 T4598)
sanitizer report in Suite.Crashes: ERROR: AddressSanitizer: FPE on unknown address 0x00000000120d (pc 0x1 bp 0x2 sp 0x3 T0)
sanitizer report in Suite.Crashes: /src/platform/crash/crash_reporter.cpp:613:42: runtime error: store to null pointer of type 'volatile int'
sanitizer report in Suite.Crashes: WARNING: ThreadSanitizer: data race (pid=32660)
sanitizer report in Suite.Crashes: ERROR: ThreadSanitizer: SEGV on unknown address 0x000000007f94 (pc 0x1 bp 0x2 sp 0x3 T32660)
6 sanitizer reports $summary"

# Without a log there is nothing to vouch for.
rm -f "$log"
expect "no log" 2 ""

[ "$failures" -eq 0 ] || exit 1
echo "all cases passed"
