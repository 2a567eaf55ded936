# The whole set-up on a fresh Debian 12 machine, run as root:
#   make test   install dependencies, configure, build and run every test
#   make run    build, then render the bundled sample scene to $(BUILD)/sample.png
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test run format clean

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 600

run: build
	$(BUILD)/tools/coretool/coretool render --builtin primitives --frames 32 --width 320 --height 180 --png $(BUILD)/sample.png

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-*
