# The three commands of the README. Each installs what is missing first.
.PHONY: deps build run test bench fuzz soak clean

JOBS ?= $(shell nproc)

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build
	bash scripts/run.sh

# The tests twice: under AddressSanitizer and UndefinedBehaviorSanitizer, then under
# ThreadSanitizer; both must pass.
test: deps
	cmake --preset test
	cmake --build --preset test -j $(JOBS)
	ctest --preset test -j $(JOBS)
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)

# Builds the fuzz targets and runs each for FUZZ_SECONDS (600 unless given).
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	bash scripts/fuzz.sh

# A bounded load and fault run against the release server (not part of the tests).
soak: build
	python3 scripts/soak.py

clean:
	rm -rf build build-test build-tsan build-bench build-fuzz
