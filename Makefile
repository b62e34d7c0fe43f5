# The project's commands. `make` builds everything into build/, `make test` runs every test
# (plain build, then a build with AddressSanitizer and UndefinedBehaviorSanitizer), `make demo`
# runs the door on the demo BBS.
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CALLER ?= local
# The demo's program: uart or fossil (default: uart for a local caller, fossil for telnet).
DOOR ?=
# Extra CMake settings for a fresh build directory (CI passes -DJOINDOOR_WERROR=ON).
CMAKE_FLAGS ?=

.PHONY: all deps test demo bench stress format format-check clean

all: deps
	@test -f build/CMakeCache.txt || cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

deps:
	@tools/install-deps.sh

test: all
	cd build && ctest --output-on-failure -j $(JOBS)
	@test -f build-asan/CMakeCache.txt || cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DJOINDOOR_SANITIZE=ON -DJOINDOOR_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

demo: all
	@DOOR=$(DOOR) demo/run-demo.sh $(CALLER)

# The long runs: 10^6 bytes each way through the UART driver's queues in the stress mode.
stress: all
	JOINDOOR_STRESS_BYTES=1000000 build/unit/comm_uart_uart_stress_test

bench: all
	@bench/run-bench.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan
