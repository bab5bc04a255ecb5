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
# The suite runs once on UTC and once in the users' own zone, so that a time-zone fault cannot hide behind a build
# machine on UTC. The runs follow one another: tests that serve on the fixed port 8000 must not meet.
TEST_ZONES := UTC Africa/Kampala
test: build
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIO_SANITIZE=ON -DTAVRIO_BUILD_BENCH=OFF
	cmake --build $(TEST_DIR) -j $(JOBS)
	for zone in $(TEST_ZONES); do \
		echo "Running the tests with TZ=$$zone"; \
		(cd $(TEST_DIR) && TZ=$$zone ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
			UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)) || exit 1; \
	done

bench: build
	cmake -S . -B $(RELEASE_DIR) -DTAVRIO_BUILD_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	bench/load.sh $(RELEASE_DIR)

clean:
	rm -rf build
