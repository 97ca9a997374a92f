# Thin wrapper over CMake so that a newcomer needs two commands: `make test` and `make demo`.
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps configure build test test-suites sanitize demo install package bench clean format format-check fuzz tsan

all: build

deps:
	@bash scripts/deps.sh

configure:
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The whole suite, then the whole suite once more under AddressSanitizer and UBSan in a build
# folder of its own (SANITIZE=0 leaves that out for a quick local run; CI always runs it).
SANITIZE ?= 1
SANITIZE_BUILD ?= build-asan
# -O1 keeps the instrumented build quick to compile and still fast to run; -g1 gives reports
# with file and line.
SANITIZE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
	-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DNORVANE_SANITIZE=ON -DNORVANE_BENCH=OFF
# Any finding fails the program that made it: a leak at exit, a bad access, undefined behaviour.
# AddressSanitizer's own dlopen makes it the caller, so a library opened by name (the checking
# library, from a program that links the controller) is not found through the caller's RUNPATH:
# the build's library folder is named here instead.
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 LD_LIBRARY_PATH=$(CURDIR)/$(SANITIZE_BUILD)/lib

# The storage suite runs on both backends: a private PostgreSQL server (scripts/pgtest.sh) serves
# both suites of the run and is stopped after them, pass or fail.
test: deps build
	@bash scripts/pgtest.sh run -- $(MAKE) test-suites

test-suites:
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
ifneq ($(SANITIZE),0)
	@$(MAKE) sanitize
endif

sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) $(SANITIZE_FLAGS) >/dev/null
	@$(SANITIZE_ENV) cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) bash $(CURDIR)/scripts/pgtest.sh run -- \
		ctest --output-on-failure -j $(JOBS)

demo: deps build
	@bash scripts/demo.sh $(BUILD)

# The benchmarks time a Release build of their own, as a user's installed tree would be built,
# with a private PostgreSQL server for the storage benchmarks (scripts/pgtest.sh).
BENCH_BUILD ?= build-bench
bench: deps
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DNORVANE_TESTS=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@bash scripts/pgtest.sh run --durable -- bash bench/run.sh $(BENCH_BUILD)

# libFuzzer targets under clang, each run for FUZZ_TIME seconds, side by side.
FUZZ_TIME ?= 60
fuzz: deps
	@bash scripts/deps.sh fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DNORVANE_FUZZ=ON -DNORVANE_TESTS=OFF -DNORVANE_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@bash fuzz/run.sh build-fuzz $(FUZZ_TIME)

# The whole suite under ThreadSanitizer. Its runtime takes over dlopen, so a library is looked up
# from the runtime's place rather than the program's run path: the build's lib folder is named.
tsan: deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_TSAN=ON >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@bash scripts/pgtest.sh run -- bash -c 'cd build-tsan && LD_LIBRARY_PATH=$(CURDIR)/build-tsan/lib TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS)'

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(BENCH_BUILD)

# The style .clang-format describes; format-check fails on any file it would change.
FORMAT_FILES = $(shell git ls-files --cached --others --exclude-standard '*.cpp' '*.h' '*.c')

format:
	@clang-format -i $(FORMAT_FILES)

format-check:
	@clang-format --dry-run --Werror $(FORMAT_FILES)

# cmake --install into PREFIX (bin, lib, share/norvane); sudo make install for /usr/local.
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package in build/ (norvane_<version>_<arch>.deb): apt-get install ./build/norvane_*.deb
# cpack's archive writer needs a UTF-8 locale for the examples' Cyrillic file names.
package: deps build
	@cd $(BUILD) && LC_ALL=C.UTF-8 cpack -G DEB
	@ls -1 $(BUILD)/norvane_*.deb
