# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test

.PHONY: deps run build test bench clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIO_BUILD_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target tavrio

run: build
	DEV_MODE=true $(RELEASE_DIR)/tavrio

# The release build is compiled too, so that `make run` never meets a warning the debug build hides.
test: build
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIO_SANITIZE=ON -DTAVRIO_BUILD_BENCH=OFF
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

bench: build
	cmake -S . -B $(RELEASE_DIR) -DTAVRIO_BUILD_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	bench/load.sh $(RELEASE_DIR)

clean:
	rm -rf build
