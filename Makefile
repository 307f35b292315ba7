# Two user commands: `make run` starts the game, `make test` runs the tests.
# `make bench` and `make fuzz` are for developers.
# `make coverage` prints the share of each reader's lines that its fuzz target's committed corpus reaches.
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RUN_DIR := build/release
BENCH_DIR := build/bench
FUZZ_DIR := build/fuzz
COVERAGE_DIR := build/coverage
FUZZ_SECONDS ?= 60
ARGS ?=

.PHONY: run test bench fuzz coverage deps clean

deps:
	@bash scripts/deps.sh

test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEMBRITH_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	# Leaks inside system libraries are suppressed by name (tests/lsan.supp), never ours.
	# CTest runs each test executable as a few shards; the totals line counts the tests.
	cd $(TEST_DIR) && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp ctest --output-on-failure -j $(JOBS) --timeout 300; \
	  status=$$?; bash $(CURDIR)/scripts/test_totals.sh .; exit $$status

run: deps
	cmake -S . -B $(RUN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMBRITH_TESTS=OFF
	cmake --build $(RUN_DIR) -j $(JOBS)
	bash scripts/run.sh $(RUN_DIR) $(ARGS)

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMBRITH_TESTS=OFF -DZEMBRITH_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	for b in $(BENCH_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMBRITH_TESTS=OFF -DZEMBRITH_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	bash scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

coverage: deps
	bash scripts/coverage.sh $(COVERAGE_DIR) $(JOBS)

clean:
	rm -rf build
