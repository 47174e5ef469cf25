# Top-level commands. `make test` is all a fresh Debian machine needs.
JOBS ?= $(shell nproc)
CTEST_ARGS ?= --output-on-failure -j $(JOBS) --timeout 600

.PHONY: all setup configure build test asan tsan fuzz bench demo package clean

all: build

setup:
	@scripts/setup.sh

# Configured as the Debian packages are built (debian/rules): the compiler
# and linker flags from dpkg-buildflags, so `make package` and the package
# test reuse this tree.
build/CMakeCache.txt: | setup
	debian/rules override_dh_auto_configure

configure: build/CMakeCache.txt

build: setup configure
	cmake --build build -j $(JOBS)

test: build
	cd build && QT_QPA_PLATFORM=offscreen ctest $(CTEST_ARGS)

# Sanitizer builds: the same suite under ASan+UBSan, and under TSan.
asan: setup
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DFIRMLIFT_SANITIZE=address
	cmake --build build-asan -j $(JOBS)
	cd build-asan && LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp QT_QPA_PLATFORM=offscreen ctest $(CTEST_ARGS)

tsan: setup
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DFIRMLIFT_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=suppressions=$(CURDIR)/scripts/tsan.supp QT_QPA_PLATFORM=offscreen ctest $(CTEST_ARGS)

# libFuzzer targets (clang); FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 60
fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFIRMLIFT_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

bench: build
	scripts/run-benchmarks.sh build

demo: build
	scripts/demo.sh build

# The wizard on the desktop against the board simulator.
wizard-sim: build
	scripts/wizard-sim.sh build

# Pictures of every wizard step and dialog into docs/.
screenshots: build
	scripts/screenshots.sh build docs

# The Debian source and binary packages, built from this tree's build/ and
# written beside the tree as dpkg-buildpackage does: firmlift_<version>.dsc and
# .tar.xz, firmlift-cli_, firmlift_, firmlift-simulator_<version>_<arch>.deb
# and their -dbgsym packages.
package: build
	dpkg-buildpackage -us -uc -nc -j$(JOBS)

clean:
	rm -rf build build-asan build-tsan build-fuzz
