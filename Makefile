# The two entry points of the README: `make run` and `make test`. Everything else is plain CMake.
# Both trees treat warnings as errors and build the tests and benchmarks; CMAKE_ARGS comes last, so
# it may override any of that.
BUILD_DIR ?= build
ASAN_DIR  ?= build-asan
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=
QUORVEX_ARGS := -DQUORVEX_WERROR=ON -DQUORVEX_BUILD_TESTS=ON -DQUORVEX_BUILD_BENCH=ON

.PHONY: all deps configure build test run install asan-test release-test release-app bench clean

all: build

deps:
	@scripts/install-deps.sh

# A tree is configured again when this file changes, so a tree made before a flag was added gets it.
$(BUILD_DIR)/build.ninja: Makefile | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(QUORVEX_ARGS) $(CMAKE_ARGS)
	@touch $@

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The app and what the demo needs only (target quorvex_demo), so the app shows without waiting for the
# tests and benchmarks; `make test` builds those.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quorvex_demo
	scripts/run-demo.sh $(BUILD_DIR)

# Registers the built program with the desktop: an entry in the user's applications folder that opens
# quorvex: links (x-scheme-handler/quorvex). The entry runs the program where the build left it, so only
# the app is built (target quorvex_app: the program, its window program and bundle), not the tests and
# benchmarks.
APPLICATIONS_DIR ?= $(or $(XDG_DATA_HOME),$(HOME)/.local/share)/applications
install: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quorvex_app
	scripts/install-desktop-entry.sh $(BUILD_DIR)/app/quorvex $(APPLICATIONS_DIR)

# The same tests in a second tree under AddressSanitizer and UndefinedBehaviorSanitizer.
$(ASAN_DIR)/build.ninja: Makefile | deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DQUORVEX_SANITIZE=ON \
	  $(QUORVEX_ARGS) $(CMAKE_ARGS)
	@touch $@

asan-test: deps $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# The tests of an optimised Release tree (build-release/): -O3 warns where the other trees do not.
release-test:
	$(MAKE) test BUILD_DIR=build-release CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)"

# The app as a user builds it (Release, no tests or benchmarks), with warnings as errors: an optimised
# build warns where the others do not, so CI builds this tree too.
RELEASE_APP_DIR ?= build-release-app
$(RELEASE_APP_DIR)/build.ninja: Makefile | deps
	cmake -S . -B $(RELEASE_APP_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEX_WERROR=ON \
	  -DQUORVEX_BUILD_TESTS=OFF -DQUORVEX_BUILD_BENCH=OFF $(CMAKE_ARGS)
	@touch $@

release-app: deps $(RELEASE_APP_DIR)/build.ninja
	cmake --build $(RELEASE_APP_DIR) -j $(JOBS)

# Every benchmark runs, and one that fails or dies (a signal at exit too) fails the target, after the
# rest have run. What each measures, and its figures: docs/PERFORMANCE.md.
bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)
	@failed=""; for b in $(BUILD_DIR)/bench/*/bench_*; do \
	  [ -f "$$b" ] && [ -x "$$b" ] || continue; \
	  "$$b" || { echo "$$b exited with status $$?" >&2; failed="$$failed $$b"; }; \
	done; \
	if [ -n "$$failed" ]; then echo "benchmarks that failed:$$failed" >&2; exit 1; fi

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) build-release $(RELEASE_APP_DIR)
