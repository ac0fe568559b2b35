# The two commands of the README:
#   make run    installs what is missing, builds, and runs the service from build/
#   make test   installs what is missing, builds, starts the test services, and runs every test
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
SERVICES_ENV := $(BUILD)/test-services.env

.PHONY: run test build deps test-deps configure services-up services-down bench clean

run: build
	cd $(BUILD) && ./tarnwell-print-server

deps:
	@scripts/install-deps.sh build

test-deps:
	@scripts/install-deps.sh test

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: deps configure
	cmake --build $(BUILD) -j$(JOBS)

test: test-deps configure
	cmake --build $(BUILD) -j$(JOBS)
	@scripts/test-services.sh start $(BUILD)
	@set -a; . $(SERVICES_ENV); set +a; \
	  cd $(BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 600; rc=$$?; \
	  cd $(CURDIR) && scripts/test-services.sh stop $(BUILD); exit $$rc

# Builds the Google Benchmark programs (bench/) and runs each one.
bench: deps configure
	cmake --build $(BUILD) --target benchmarks -j$(JOBS)
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b || exit 1; done

services-up: test-deps
	@scripts/test-services.sh start $(BUILD)

services-down:
	@scripts/test-services.sh stop $(BUILD)

clean:
	rm -rf $(BUILD)
