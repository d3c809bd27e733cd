# The two set-up commands of the README: `make run` and `make test`. Both install what the
# project needs first (tools/setup.sh is idempotent), then build.
.PHONY: setup build run test fuzz bench clean

# Debian's emscripten finds its Node.js modules (acorn) here.
export NODE_PATH := /usr/share/nodejs
export EMSCRIPTEN_ROOT ?= /usr/share/emscripten
JOBS ?= $(shell nproc)

setup:
	bash tools/setup.sh

build: setup
	cmake --preset wasm >/dev/null
	cmake --build --preset wasm -j $(JOBS)
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

run: build
	bash tools/run.sh

test: build
	ctest --preset native -j $(JOBS)

fuzz: build
	bash tests/fuzz/run.sh 600

bench: build
	bash bench/run.sh

clean:
	rm -rf build
