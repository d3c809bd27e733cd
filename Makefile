# The two set-up commands of the README: `make run` and `make test`. Both install what the
# project needs first (tools/setup.sh is idempotent), then build.
.PHONY: setup build run test asan fuzz bench install deb clean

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

# The core, command-line tool and service tests once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer in build/asan; `make test` ends with them, `make asan` runs only them.
ASAN_TESTS = cmake --preset asan >/dev/null && cmake --build --preset asan -j $(JOBS) && ctest --preset asan -j $(JOBS)

test: build
	ctest --preset native -j $(JOBS)
	$(ASAN_TESTS)

asan: setup
	$(ASAN_TESTS)

fuzz: build
	bash tests/fuzz/run.sh 600

bench: build
	bash bench/run.sh

# The editor, the command-line tool, the desktop entry and the icons. DESTDIR stages the files
# for a package.
PREFIX ?= /usr/local
DESTDIR ?=
install: build
	bash tools/install.sh "$(PREFIX)" "$(DESTDIR)"

# The Debian package build/sorvinta_<version>_<arch>.deb, with debhelper from this tree (the
# build dependencies are installed by setup; fakeroot stands in for root when not root).
deb: build
	$(if $(filter 0,$(shell id -u)),,fakeroot) debian/rules binary
	@ls build/sorvinta_*.deb

clean:
	rm -rf build
