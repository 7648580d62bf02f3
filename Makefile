# The two commands a newcomer needs: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# `make run` starts the desktop application; `make run ARGS=--mcp` serves MCP on this terminal instead
# (for a machine without a desktop).
ARGS ?=

.PHONY: all deps configure build test run bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@if [ -t 0 ] && [ "$(ARGS)" = "--mcp" ]; then echo "tavorin: serving MCP (JSON-RPC lines) over the default vault on this terminal; Ctrl-D ends." >&2; fi
	$(BUILD)/tavorin $(ARGS)

bench: build
	bench/run-all $(BUILD)

clean:
	rm -rf $(BUILD)
