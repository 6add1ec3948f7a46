# Entry points: deps, build, test, bench.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

SANITIZE_DIR ?= build-asan

.PHONY: all deps configure build test test-sanitize bench clean run install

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

# Starts the application; ARGS="file ..." opens files, without ARGS the sample bracket set.
SAMPLES := $(sort $(wildcard resources/SampleImages/*.jpg))
ARGS ?= $(SAMPLES)
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target heliant-hdr
	$(BUILD_DIR)/heliant-hdr/heliant-hdr $(ARGS)

# Installs the program, its resources, the desktop entry and the MIME type into PREFIX.
PREFIX ?= /usr/local
install: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target heliant-hdr
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)
	@if command -v update-mime-database >/dev/null; then update-mime-database $(PREFIX)/share/mime; fi
	@if command -v update-desktop-database >/dev/null; then update-desktop-database $(PREFIX)/share/applications; fi

bench: build
	cmake --build $(BUILD_DIR) --target run-benchmarks

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
