# The README's commands. Each one first installs whatever Debian packages are missing.
#   make demo                 build the demo app and the symbol-file tool's upload step (and only
#                             what they use, not the tests), run the app (the main job), then the
#                             upload step (examples/symbol-upload), in a home folder of their own
#                             (scripts/run-demo); the agent's log goes to a file there unless
#                             QVX_DEMO_VERBOSE=1
#   make test                 build everything and run every test through CTest
#   make test SANITIZE=address|thread   the same tests under ASan+UBSan or TSan; fails also when
#                             any test's output holds a sanitizer report
#   make bench                build and run the benchmarks
#   make symbols              build the symbol-file tool and decode the fixture dSYM into
#                             build/symbols
#   make fuzz                 build the fuzz targets (clang, ASan+UBSan) and run each for
#                             FUZZ_SECONDS (default 60); not part of `make test`
SANITIZE ?=
JOBS ?= $(shell nproc)
BUILD_DIR := build$(if $(SANITIZE),-$(SANITIZE),)
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DQVX_SANITIZE=$(SANITIZE)

FUZZ_SECONDS ?= 60
# Sanitizer builds run several times slower than the plain one; their tests get longer to finish.
TEST_TIMEOUT := $(if $(SANITIZE),900,300)

.PHONY: deps configure build test demo bench fuzz symbols clean

deps:
	@scripts/install-deps

CONFIGURE := cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

configure: deps
	@$(CONFIGURE)

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# A sanitizer may report after a test passed (at exit, say) without failing it: a sanitizer build's
# run also fails when any test's output holds a report (scripts/check-sanitizer-reports).
SANITIZER_REPORT_CHECK := $(if $(SANITIZE),; status=$$?; $(CURDIR)/scripts/check-sanitizer-reports . || status=1; exit $$status)

test: build
	@cd $(BUILD_DIR) && QVX_SANITIZE=$(SANITIZE) ctest --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)$(SANITIZER_REPORT_CHECK)

# Only the demo's targets and what they depend on: a first run does not wait for the tests' build.
# Demos started at once configure and build one after the other (the lock), then run side by side.
DEMO_TARGETS := demo-app symbol-upload-demo

demo: deps
	@mkdir -p $(BUILD_DIR)
	@flock $(BUILD_DIR)/demo-build.lock sh -c \
	  '$(CONFIGURE) && cmake --build $(BUILD_DIR) -j $(JOBS) --target $(DEMO_TARGETS)'
	@scripts/run-demo $(BUILD_DIR)

symbols: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target QVXJyqClient qvx_symbol_fixtures
	@mkdir -p $(BUILD_DIR)/symbols/tmp
	@$(BUILD_DIR)/tools/symbol-client/QVXJyqClient -decode \
		symbolsfile=$(BUILD_DIR)/fixtures/symbols/ios-arm64/Hello.app.dSYM \
		outdir=$(BUILD_DIR)/symbols tempdir=$(BUILD_DIR)/symbols/tmp verbose=1 logLevel=ALL

bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQVX_BUILD_TESTS=OFF -DQVX_BUILD_BENCH=ON \
		-DQVX_PRECOMPILED_HEADERS=OFF >/dev/null
	@cmake --build build-bench -j $(JOBS) --target qvx-bench
	@# Each file's benchmarks run in a process of their own: hooks, threads and heap that one
	@# benchmark leaves stay for its process and would weigh on the next file's figures.
	@scripts/run-bench build-bench/bench/qvx-bench bench

fuzz: deps
	@scripts/install-deps scripts/packages-fuzz.txt
	@CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DQVX_SANITIZE=address -DQVX_BUILD_FUZZ=ON -DQVX_BUILD_TESTS=OFF -DQVX_PRECOMPILED_HEADERS=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz-all
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) scripts/run-fuzz

clean:
	rm -rf build build-address build-thread build-bench build-fuzz
