# Each target first installs the Debian packages it needs that are missing,
# its own group of scripts/install-deps (apt-get, as root or through sudo).
#
# make        builds the program (Release) into build/: build/veskador
# make run    builds and starts the program
# make test   builds everything and runs every test, then
#             builds again into build-asan/ with AddressSanitizer and UBSan and
#             runs every test there too; a run that leaves files in the source
#             tree or in the folder the tests run in fails (scripts/no-leftovers)
# make test-tsan  builds the program and the tests that start threads with
#             ThreadSanitizer into build-tsan/ and runs them; a data race
#             fails the test it shows up in
# make test-valgrind  builds the program and the decoders' tests into
#             build-valgrind/ on the C library's allocator, then runs the
#             tests' cases on damaged files (tests/CMakeLists.txt) and the
#             program on a tree of damaged files under valgrind's memcheck
#             (scripts/memcheck); a use of memory never written fails the run
# make fuzz   builds the fuzz targets with clang and libFuzzer into
#             build-fuzz/ and runs each for FUZZ_SECONDS seconds
# make lint   checks that the C++ sources are formatted as .clang-format asks,
#             by clang-format 19 on Debian 12 and 13 alike
# make bench  builds, then times the scan
#             on generated trees of photographs (bench/run) and measures it at scale
#             (bench/scale: 100,000 files, 200,000 pictures, huge TIFFs,
#             a 12,000-byte path) and on a share (bench/share: the trees through
#             a FUSE layer that delays every operation, where FUSE is there);
#             BENCH_OTHER=PROGRAM compares the program with another build of
#             it, tree by tree
# make package       builds dist/veskador_<version>+deb<release>_amd64.deb (Release, Debian's
#                    hardening flags, CPack) in build-package/
# make test-package  that, then checks the package (fields, files, lintian)
#                    and runs the veskador it holds (tests/package/check)
# make test-debian13 builds the program and its tests here, then, in a Debian 13
#                    root made with debootstrap (cached in ~/.cache/veskador-debian13),
#                    installs its packages, builds and runs the Release suite and
#                    make test-package on a clean copy of the sources, and holds both
#                    builds to the same answers on a corpus of every format
#                    (tests/debian13/check)
# make windows       cross-compiles dist/veskador.exe with MinGW-w64 and packs
#                    dist/veskador-<version>-windows-x86_64.zip with its notices;
#                    the codec libraries are built from Debian's sources the
#                    first time and cached in ~/.cache/veskador-windows
# make test-windows  builds dist/veskador.exe and the tests for Windows and runs
#                    them under Wine, then types at the .exe (tests/windows):
#                    through a pipe, and at a console in a pseudo-terminal

BUILD_DIR ?= build
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
VALGRIND_DIR ?= build-valgrind
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
WINDOWS_DIR ?= build-windows
PACKAGE_DIR ?= build-package
JOBS ?= $(shell nproc)
# The formatter `make lint` holds the sources to: the same version on both
# releases, since other versions format some lines otherwise.
CLANG_FORMAT ?= clang-format-19
# Wine keeps its own Windows folder for the tests beside the Windows build.
WINE_ENV = WINEPREFIX=$(abspath $(WINDOWS_DIR))/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# The project's version as CMake cached it in build folder $(1), read when
# the recipe runs (after the build that configured it).
cached_version = $$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $(1)/CMakeCache.txt)
# The Debian package's version, which names the release it was built on
# (cmake/package.cmake), as cached in build folder $(1).
cached_package_version = $$(sed -n 's/^VESKADOR_PACKAGE_VERSION:INTERNAL=//p' $(1)/CMakeCache.txt)

.PHONY: all build build-all run test test-asan test-tsan test-valgrind test-debian13 lint fuzz bench package test-package windows test-windows clean

all: build

# The program alone, with only the packages building it needs; the tests and
# bench tools are built by the targets that use them (build-all). A build
# folder configured here the first time leaves the tests out, whose packages
# the build group does not hold; one that build-all configured keeps them.
build:
	./scripts/install-deps build
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release \
	  $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-DVESKADOR_TESTS=OFF)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target veskador

build-all:
	./scripts/install-deps test
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DVESKADOR_TESTS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/veskador

test: build-all
	./scripts/no-leftovers $(BUILD_DIR) ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	$(MAKE) test-asan

# The same tests on a build that stops at the first memory fault or
# undefined behaviour.
test-asan:
	./scripts/install-deps test
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKADOR_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	./scripts/no-leftovers $(ASAN_DIR) ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

# The program and the tests that start threads, built with ThreadSanitizer.
# The build runs the tests to list their cases, so it too goes through
# scripts/tsan-run, which finds how such programs can start on this machine.
test-tsan:
	./scripts/install-deps tsan
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKADOR_TSAN=ON
	./scripts/tsan-run cmake --build $(TSAN_DIR) -j $(JOBS)
	./scripts/tsan-run ./scripts/no-leftovers $(TSAN_DIR) ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS)

# The decoders' cases on damaged files and a scan of damaged files, under
# memcheck. The build lists each test program's cases under memcheck too.
test-valgrind:
	./scripts/install-deps valgrind
	cmake -S . -B $(VALGRIND_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKADOR_VALGRIND=ON
	cmake --build $(VALGRIND_DIR) -j $(JOBS)
	./scripts/no-leftovers $(VALGRIND_DIR) ctest --test-dir $(VALGRIND_DIR) --output-on-failure -j $(JOBS)

# The same sources on Debian 13, against its own packages, and the same
# answers there as here.
test-debian13:
	./scripts/install-deps debian13
	$(MAKE) build-all
	./tests/debian13/check $(BUILD_DIR)

# The project's own sources; the copied test suites hold none.
LINT_FILES = $(sort $(shell find src tests fuzz bench -name '*.cpp' -o -name '*.hpp') $(wildcard scripts/windows/*.cpp))

lint:
	./scripts/install-deps lint
	@echo "$(CLANG_FORMAT) --dry-run -Werror: $(words $(LINT_FILES)) files"
	@$(CLANG_FORMAT) --dry-run -Werror $(LINT_FILES)

fuzz:
	./scripts/install-deps fuzz
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DVESKADOR_FUZZ=ON -DVESKADOR_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	./scripts/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

bench:
	./scripts/install-deps bench
	$(MAKE) build-all
	./bench/run $(BUILD_DIR) $(BENCH_OTHER)
	./bench/scale $(BUILD_DIR)
	./bench/share $(BUILD_DIR)

# The package's build takes Debian's build flags (hardening: stack
# protector, fortified functions, read-only relocations bound now), as a
# Debian build of it would.
package:
	./scripts/install-deps package
	eval "$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)" && \
	  CFLAGS="$$CFLAGS $$CPPFLAGS" CXXFLAGS="$$CXXFLAGS $$CPPFLAGS" \
	  cmake -S . -B $(PACKAGE_DIR) -DCMAKE_BUILD_TYPE=Release -DVESKADOR_TESTS=OFF
	cmake --build $(PACKAGE_DIR) -j $(JOBS)
	cd $(PACKAGE_DIR) && cpack -G DEB

test-package: package
	./tests/package/check dist/veskador_$(call cached_package_version,$(PACKAGE_DIR))_amd64.deb

windows:
	./scripts/install-deps windows
	prefix=$$(./scripts/windows/build-deps) && \
	  cmake -S . -B $(WINDOWS_DIR) -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVESKADOR_WINDOWS_PREFIX="$$prefix" \
	    -DCMAKE_CROSSCOMPILING_EMULATOR=wine
	cmake --build $(WINDOWS_DIR) -j $(JOBS) --target veskador veskador_zip
	mkdir -p dist
	cp $(WINDOWS_DIR)/veskador.exe dist/veskador.exe

test-windows: windows
	cmake --build $(WINDOWS_DIR) -j $(JOBS)
	$(WINE_ENV) wine wineboot --init
	$(WINE_ENV) wineserver --wait
	$(WINE_ENV) ctest --test-dir $(WINDOWS_DIR) --output-on-failure -j $(JOBS)
	$(WINE_ENV) ./tests/windows/end_to_end dist/veskador.exe
	$(WINE_ENV) ./tests/windows/console dist/veskador.exe
	./tests/windows/release_zip dist/veskador-$(call cached_version,$(WINDOWS_DIR))-windows-x86_64.zip dist/veskador.exe

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(VALGRIND_DIR) $(FUZZ_DIR) $(WINDOWS_DIR) $(PACKAGE_DIR) dist
