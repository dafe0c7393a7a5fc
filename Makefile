# Two entry points: `make run` and `make test`. Both install what is missing first.
# `make test-sanitize` runs the unit and loopback tests again in a second tree built
# with AddressSanitizer and UndefinedBehaviorSanitizer (not the window tests).
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
WINDOW_TESTS := ^(page_e2e|shell_e2e|shell_window)\.

.PHONY: run test test-sanitize build deps clean

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/src/corvane-launcher

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(SANITIZE_BUILD)/build.ninja: | deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCORVANE_SANITIZE=ON >/dev/null

test-sanitize: deps $(SANITIZE_BUILD)/build.ninja
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS) -E '$(WINDOW_TESTS)'

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
