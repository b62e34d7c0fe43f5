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
# `make fuzz`: seconds each fuzz target runs. `make stress`: rounds of the fault-injection tests.
FUZZ_SECS ?= 60
STRESS_ROUNDS ?= 50

# `make install`: where the programs, man pages and documents go (PREFIX, default /usr/local),
# under DESTDIR when it is set (a staging tree, as a package build uses).
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps test-deps install uninstall deb demo bench fuzz stress format format-check clean

all: deps
	@test -f build/CMakeCache.txt || cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

deps:
	@tools/install-deps.sh build test

test-deps:
	@tools/install-deps.sh --require build test

test: test-deps all
	cd build && ctest --output-on-failure -j $(JOBS)
	@test -f build-asan/CMakeCache.txt || cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DJOINDOOR_SANITIZE=ON -DJOINDOOR_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

install: all
	DESTDIR=$(DESTDIR) cmake --install build --prefix $(PREFIX)

# Removes what the last `make install` installed (its list is build/install_manifest.txt); give
# it the same DESTDIR.
uninstall:
	@test -f build/install_manifest.txt || { echo "nothing installed from build/" >&2; exit 1; }
	sed 's|^|$(DESTDIR)|' build/install_manifest.txt | xargs -d '\n' rm -f
	@for d in $$(sed -n 's|^\(.*/share/doc/joindoor\)/.*|\1|p' build/install_manifest.txt | sort -u); do \
	  find "$(DESTDIR)$$d" -depth -type d -empty -delete 2>/dev/null || true; done
	rm -f build/install_manifest.txt

# The Debian package, built from build/ (what `make` built is installed, not built again):
# build/deb/joindoor_VERSION_ARCH.deb, checked with lintian (tools/lint-package.sh: pedantic, and
# failing on errors and on the hardening, duplicate-file, empty-directory and spare-page tags).
deb: all
	@tools/install-deps.sh --require package
	dpkg-buildpackage --build=binary --no-sign --no-pre-clean --no-check-builddeps
	@mkdir -p build/deb
	@version=$$(dpkg-parsechangelog -S Version); arch=$$(dpkg-architecture -qDEB_HOST_ARCH); \
	  for f in joindoor_$${version}_$${arch}.deb joindoor-dbgsym_$${version}_$${arch}.deb \
	    joindoor_$${version}_$${arch}.buildinfo joindoor_$${version}_$${arch}.changes; do \
	    if [ -f ../$$f ]; then mv ../$$f build/deb/; fi; done; \
	  tools/lint-package.sh build/deb/joindoor_$${version}_$${arch}.deb && \
	  echo "the package: build/deb/joindoor_$${version}_$${arch}.deb"

demo: all
	@DOOR=$(DOOR) demo/run-demo.sh $(CALLER)

bench: all
	@bench/run-bench.sh

# The fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) in a
# build directory of their own, each run for FUZZ_SECS seconds on its corpus.
fuzz: deps
	@test -f build-fuzz/CMakeCache.txt || cmake -S . -B build-fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DJOINDOOR_FUZZ=ON -DJOINDOOR_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	fuzz/run-fuzz.sh $(FUZZ_SECS)

# The long runs: 10^6 bytes each way through the UART driver's queues in the stress mode, and
# the fault-injection tests at length: STRESS_ROUNDS seeded rounds of each (CI runs a few).
stress: all
	JOINDOOR_STRESS_BYTES=1000000 build/unit/comm_uart_uart_stress_test
	cd tests && JOINDOOR_BUILD=$(CURDIR)/build JOINDOOR_STRESS_ROUNDS=$(STRESS_ROUNDS) /usr/bin/python3 -m unittest -v test_fault_injection

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-fuzz
