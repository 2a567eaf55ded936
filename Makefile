# The whole set-up on a fresh Debian 12 machine, run as root:
#   make test   install dependencies, configure, build and run every test under
#               AddressSanitizer and UndefinedBehaviorSanitizer (clang, in $(CHECK))
#   make run    build the program prosket (with the descriptor library and the start-up
#               scene beside it) and start it; without a display it runs under
#               xvfb-run, saves the window after a few frames and prints the PNG's path
BUILD ?= build
CHECK ?= build-check
JOBS ?= $(shell nproc)

.PHONY: deps configure build test fuzz run format clean

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The checking build also instruments for libFuzzer: its fuzzers replay their seeds
# here, and .ci/run fuzzes them for a bounded time from the same build.
# The renderer core's allocator sits under operator new and over malloc, so a block
# may be freed by the sanitizer's operator delete: not a mismatch of ours.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:alloc_dealloc_mismatch=0 \
  UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$(CURDIR)/.ci/lsan.supp

test: deps
	CC=clang CXX=clang++ cmake -S . -B $(CHECK) -G Ninja -DPROSKET_FUZZ=ON -DPROSKET_BENCH=OFF
	cmake --build $(CHECK) -j $(JOBS) --target all_tests
	$(SANITIZER_ENV) ctest --test-dir $(CHECK) -j $(JOBS) --output-on-failure --timeout 900 -LE '^fuzz$$'

# Every fuzzer of the checking build for a bounded time, four at a time (each may use
# up to 4 GiB), under the same sanitizer settings as the tests.
fuzz:
	$(SANITIZER_ENV) ctest --test-dir $(CHECK) -j 4 --output-on-failure -L '^fuzz$$' --no-tests=ignore

# Only the program it runs, not every test and benchmark of `build`.
SCREENSHOT ?= $(CURDIR)/$(BUILD)/prosket.png
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target prosket
	@if [ -n "$$DISPLAY" ]; then $(BUILD)/src/app/prosket; \
	else PROSKET_SCREENSHOT=$(SCREENSHOT) xvfb-run -a -s "-screen 0 1600x900x24" $(BUILD)/src/app/prosket; fi

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(CHECK) build-*
