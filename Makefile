# The whole set-up on a fresh Debian 12 machine, run as root:
#   make test   install dependencies, configure, build and run every test
#   make run    (added by the first issue that has a program to run)
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test format clean

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 600

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-*
