# Two entry points: `make run` and `make test`. Both install what is missing first.
#
# One tree, $(BUILD), serves both. `make run` builds only the launcher and what it
# links; a tree it configures first has no tests or benchmarks (CORVANE_TESTS=OFF),
# so it needs neither GoogleTest, cpp-httplib nor simdjson. `make test` switches the
# tree to CORVANE_TESTS=ON (the launcher's objects are kept), builds everything and
# runs every test. `make test-sanitize` runs the unit and loopback tests again in a
# second tree built with AddressSanitizer and UndefinedBehaviorSanitizer, there
# also each unit test binary once whole, and of the window tests the few labelled
# "window_sanitized" (the command bridge and the answer path; the others carry
# the label "window", see tests/CMakeLists.txt). `make bench-build`
# builds every benchmark's measuring program in $(BUILD) (without running them);
# `make fuzz-seeds` builds every fuzz target with clang in $(FUZZ_BUILD) and runs
# each once over its seed corpus (fuzz/run.sh SECONDS fuzzes for longer).
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
CONFIGURE := cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: run launcher test build test-sanitize bench-build fuzz-seeds deps-run deps-test clean

deps-run:
	@scripts/install-deps.sh run

deps-test:
	@scripts/install-deps.sh test

launcher: deps-run
	@[ -f $(BUILD)/build.ninja ] || $(CONFIGURE) -B $(BUILD) -DCORVANE_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target corvane-launcher

run: launcher
	@$(BUILD)/src/corvane-launcher

build: deps-test
	@grep -qx 'CORVANE_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt 2>/dev/null && [ -f $(BUILD)/build.ninja ] \
		|| $(CONFIGURE) -B $(BUILD) -DCORVANE_TESTS=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(SANITIZE_BUILD)/build.ninja: | deps-test
	@$(CONFIGURE) -B $(SANITIZE_BUILD) -DCORVANE_SANITIZE=ON -DCORVANE_TESTS=ON -DCORVANE_BENCH=OFF >/dev/null

test-sanitize: deps-test $(SANITIZE_BUILD)/build.ninja
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS) -LE '^window$$'

bench-build: build
	@cmake --build $(BUILD) -j $(JOBS) --target bench_programs

fuzz-seeds:
	@FUZZ_BUILD=$(FUZZ_BUILD) JOBS=$(JOBS) fuzz/run.sh seeds

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
