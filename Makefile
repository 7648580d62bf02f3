# The two commands a newcomer needs: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# `make run` starts the desktop application; `make run ARGS=--mcp` serves MCP on this terminal instead
# (for a machine without a desktop).
ARGS ?=

.PHONY: all deps configure build test test-tsan run bench clean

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

# The vault, capture and recall tests again under ThreadSanitizer, in a build folder of their own (only
# what those tests need is built there).
TSAN_BUILD ?= build-tsan

$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DTAVORIN_TSAN=ON $(CMAKE_FLAGS)

test-tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target tavorin_tsan_tests
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L tsan

run: build
	@if [ -t 0 ] && [ "$(ARGS)" = "--mcp" ]; then echo "tavorin: serving MCP (JSON-RPC lines) over the default vault on this terminal; Ctrl-D ends." >&2; fi
	$(BUILD)/tavorin $(ARGS)

bench: build
	bench/run-all $(BUILD)

clean:
	rm -rf $(BUILD) $(TSAN_BUILD)
