# The two commands of the README:
#   make run    installs what is missing, builds, and runs the service from build/
#   make test   installs what is missing, builds, starts the test services, and runs every test
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
SERVICES_ENV := $(BUILD)/test-services.env

.PHONY: run test build deps test-deps configure services-up services-down bench load clean \
  san-configure test-sanitize fuzz package windows windows-configure windows-tests package-windows

run: build
	cd $(BUILD) && ./tarnwell-print-server

deps:
	@scripts/install-deps.sh build

test-deps:
	@scripts/install-deps.sh test

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW_WERROR=ON $(CMAKE_FLAGS) >/dev/null

build: deps configure
	cmake --build $(BUILD) -j$(JOBS)

# The Linux suite (whose wine test runs the Windows .exe against the private cupsd), then the
# Windows unit tests under wine; the Windows program and its tests are cross-built first (see
# windows-configure).
test: test-deps configure windows-tests
	cmake --build $(BUILD) -j$(JOBS)
	@scripts/test-services.sh start $(BUILD)
	@set -a; . $(SERVICES_ENV); set +a; \
	  (cd $(BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 600); rc=$$?; \
	  (cd $(WINDOWS_BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 600) || rc=1; \
	  scripts/test-services.sh stop $(BUILD); exit $$rc

# Builds the benchmark programs (bench/) and runs them all: one table per group, each figure
# against its target; every figure also lands in $(BUILD)/bench/results.json.
bench: configure
	@scripts/install-deps.sh bench
	cmake --build $(BUILD) --target benchmarks -j$(JOBS)
	@bench/run.py $(BUILD) --json $(BUILD)/bench/results.json

# One clang build with ASan + UBSan serves the sanitized test run and the fuzzers (fuzz/).
# Every sanitized process (tests, and the services they start with their output redirected)
# writes its report to SAN_REPORTS/report.PID and exits 86; the run fails when any report exists.
SAN_BUILD ?= build-san
SAN_REPORTS := $(CURDIR)/$(SAN_BUILD)/sanitizer-reports
FUZZ_SECONDS ?= 60
SAN_COMMON := halt_on_error=1:exitcode=86
test-sanitize: export ASAN_OPTIONS = $(SAN_COMMON):log_path=$(SAN_REPORTS)/report:detect_leaks=1:strict_string_checks=1:check_initialization_order=1
test-sanitize: export UBSAN_OPTIONS = $(SAN_COMMON):log_path=$(SAN_REPORTS)/report:print_stacktrace=1
fuzz: export ASAN_OPTIONS = $(SAN_COMMON):detect_leaks=1:strict_string_checks=1
fuzz: export UBSAN_OPTIONS = $(SAN_COMMON):print_stacktrace=1
test-sanitize fuzz: export ASAN_SYMBOLIZER_PATH = /usr/bin/llvm-symbolizer-16
test-sanitize fuzz: export LSAN_OPTIONS = suppressions=$(CURDIR)/fuzz/lsan.supp:print_suppressions=0

san-configure:
	@scripts/install-deps.sh fuzz
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTW_FUZZ=ON -DTW_BENCH=OFF -DTW_MINGW_CXX=OFF -DTW_WERROR=ON $(CMAKE_FLAGS) >/dev/null

# The unit and integration tests under the sanitizers, but for the Windows back end under wine
# (a mingw program the sanitizers never see) and the memory ceilings (ASan's redzones and
# quarantine are part of what they would measure).
SAN_SKIP := ^(winspool_under_wine|windows_exe_under_wine|Endpoints\.LargeUploadKeepsMemoryBounded|AbusiveClients\.TheLargestPackingSlipPrintsUnder50MB|LongDocumentsTest\.FiveThousandPagesStayInBoundedMemoryAndFailingPrintsNothing)$$
test-sanitize: san-configure
	cmake --build $(SAN_BUILD) -j$(JOBS)
	@rm -rf $(SAN_REPORTS); mkdir -p $(SAN_REPORTS)
	@scripts/test-services.sh start $(SAN_BUILD)
	@set -a; . $(SAN_BUILD)/test-services.env; set +a; \
	  cd $(SAN_BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 900 -E '$(SAN_SKIP)'; rc=$$?; \
	  cd $(CURDIR) && scripts/test-services.sh stop $(SAN_BUILD); \
	  for r in $(SAN_REPORTS)/report.*; do [ -s "$$r" ] || continue; echo "== $$r"; cat "$$r"; rc=1; done; exit $$rc

# Builds the fuzzers and runs each for FUZZ_SECONDS; fails on any finding.
fuzz: san-configure
	cmake --build $(SAN_BUILD) --target fuzzers -j$(JOBS)
	fuzz/run.sh $(SAN_BUILD) $(FUZZ_SECONDS)

# The Debian package, $(BUILD)/tarnwell-print-server_<version>_amd64.deb (cmake/packaging.cmake).
package: build
	cd $(BUILD) && cpack -G DEB

# The load and fault runs at full size (`make test` runs them short): 20,000 labels over 64
# connections through the binary and a private cupsd, then the peer and client faults.
LOAD_LABELS ?= 20000
load: test-deps configure
	cmake --build $(BUILD) --target load_integration_tests faults_integration_tests -j$(JOBS)
	@[ -d tests/services/node_modules/fauxqs ] || (cd tests/services && npm ci --no-audit --no-fund --loglevel=error)
	TW_LOAD_LABELS=$(LOAD_LABELS) TW_LOAD_CONNECTIONS=64 $(BUILD)/tests/integration/load/load_integration_tests
	$(BUILD)/tests/integration/faults/faults_integration_tests

# The Windows x64 program, cross-built with mingw-w64 against static libraries that
# scripts/windows-deps.sh and scripts/windows-deps-stage2.sh build once from Debian's source
# packages (cached outside the clone; the second stage calls the first).
WINDOWS_BUILD ?= build-windows
windows-configure:
	@scripts/install-deps.sh windows
	@deps=$$(scripts/windows-deps-stage2.sh) && \
	  cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/windows/mingw-w64.cmake \
	    -DTW_WINDOWS_DEPS="$$deps" -DCMAKE_BUILD_TYPE=Release -DTW_WERROR=ON $(CMAKE_FLAGS) >/dev/null

windows: windows-configure
	cmake --build $(WINDOWS_BUILD) --target tarnwell-print-server -j$(JOBS)

windows-tests: windows-configure
	cmake --build $(WINDOWS_BUILD) -j$(JOBS)

# $(WINDOWS_BUILD)/tarnwell-print-server-<version>-win64.zip: the .exe, README and LICENSE.
WINDOWS_VERSION = $(shell sed -n '/^project/s/.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
WINDOWS_ZIP = tarnwell-print-server-$(WINDOWS_VERSION)-win64
package-windows: windows
	rm -rf $(WINDOWS_BUILD)/$(WINDOWS_ZIP) $(WINDOWS_BUILD)/$(WINDOWS_ZIP).zip
	mkdir -p $(WINDOWS_BUILD)/$(WINDOWS_ZIP)
	x86_64-w64-mingw32-strip -o $(WINDOWS_BUILD)/$(WINDOWS_ZIP)/tarnwell-print-server.exe $(WINDOWS_BUILD)/tarnwell-print-server.exe
	sed 's/$$/\r/' README.md > $(WINDOWS_BUILD)/$(WINDOWS_ZIP)/README.md
	sed 's/$$/\r/' embed/LICENSE.txt > $(WINDOWS_BUILD)/$(WINDOWS_ZIP)/LICENSE.txt
	cd $(WINDOWS_BUILD) && zip -qr $(WINDOWS_ZIP).zip $(WINDOWS_ZIP)
	@echo $(WINDOWS_BUILD)/$(WINDOWS_ZIP).zip

services-up: test-deps
	@scripts/test-services.sh start $(BUILD)

services-down:
	@scripts/test-services.sh stop $(BUILD)

clean:
	rm -rf $(BUILD)
