# The three commands of the README. Each installs what is missing first.
.PHONY: deps deps-tests build run test bench fuzz soak package install clean

JOBS ?= $(shell nproc)
# make run MODE=doorlock|member: the interface mode to run (police, the default, doorlock or member).
MODE ?= police
# make run READER=module: the police interface on a real reader module (VorskReader.ini, or
# the serial ports looked through) instead of the simulated reader (READER=sim, the default).
READER ?= sim

# What building and running need; deps-tests adds what the tests, benchmarks and fuzzing
# need (a PostgreSQL server, clang, Xvfb, GoogleTest...), never installed by make run.
deps:
	bash scripts/install-deps.sh

deps-tests:
	bash scripts/install-deps.sh --tests

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build
	MODE=$(MODE) READER=$(READER) bash scripts/run.sh

# The Debian package build/vorskpolice_<version>_<arch>.deb (release build).
package: build
	cmake --build --preset release --target package

# Installs the release build into its program folder (CMAKE_INSTALL_PREFIX, by default
# /opt/vorskpolice), the service units, desktop entries and icons (needs root).
install: build
	cmake --install build

# The tests twice: under AddressSanitizer and UndefinedBehaviorSanitizer, then under
# ThreadSanitizer; both must pass, every test in each. (The package test needs Pellview,
# which the ThreadSanitizer tree does not build: it runs in the first tree only.)
test: deps-tests
	cmake --preset test
	cmake --build --preset test -j $(JOBS)
	ctest --preset test -j $(JOBS)
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench: deps-tests
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	bash bench/run-bench.sh build-bench
	bash bench/doorlock-issue-load.sh build-bench/bin

# Builds the fuzz targets and runs each for FUZZ_SECONDS (600 unless given).
fuzz: deps-tests
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	bash scripts/fuzz.sh

# A bounded load and fault run against the release server (not part of the tests).
soak: build deps-tests
	python3 scripts/soak.py

clean:
	rm -rf build build-test build-tsan build-bench build-fuzz
