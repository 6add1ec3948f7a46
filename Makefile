# Entry points: deps, build, test, bench.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

SANITIZE_DIR ?= build-asan

.PHONY: all deps configure build test test-sanitize bench clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The engine, core, frameworks and app tests again, under the address and undefined-behaviour sanitizers.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHELIANT_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target engine-tests core-tests frameworks-tests app-tests
	cd $(SANITIZE_DIR) && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) --timeout 600 -R '^(engine|core|frameworks|app)_'

bench: build
	cmake --build $(BUILD_DIR) --target run-benchmarks

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
