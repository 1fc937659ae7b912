# make        builds (Release) into build/; the program is build/veskador
# make run    installs missing Debian packages, builds and starts the program
# make test   installs missing Debian packages, builds and runs every test
# make bench  builds, then times the scan on two generated trees (bench/run)

BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all build deps run test bench clean

all: build

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)

deps:
	./scripts/install-deps

# The packages must be there before CMake looks for them, even under -j.
run: deps
	$(MAKE) build
	./$(BUILD_DIR)/veskador

test: deps
	$(MAKE) build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

bench: deps
	$(MAKE) build
	./bench/run $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
