BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
THREAD_DIR ?= build-thread
FUZZ_DIR ?= build-fuzz
# clang 17 or later builds every fuzz target; an older one leaves some out.
FUZZ_CLANG ?= clang-19
JOBS ?= $(shell nproc)

# Let ccache share results between clones of the repository.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps configure build test check-sanitize check-thread fuzz run clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer, in its
# own build directory so the normal build is never rebuilt with other flags.
check-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DZENDOR_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1 \
	UBSAN_OPTIONS=print_stacktrace=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/cmake/lsan.supp:print_suppressions=0 \
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

# The tests of the packages that share state between threads (the runtime and its pools, the
# device engine, reports, scripts, the exporters and their fan-out, the InfluxDB writer with its
# slow and hung endpoints, the host agent's gRPC server and the gNMI client) under
# ThreadSanitizer, in their own build directory, then the collector itself under a short load
# (scripts/thread_load.py: gNMI and SNMP devices, local API churn and CPU profiles, on loopback;
# THREAD_LOAD_SECONDS long). A TSan build is heavy: only these targets are built. Every binary
# runs; the failed ones are listed at the end. The system's libraries are not instrumented: what
# they touch is left unchecked, and cmake/tsan.supp covers the inlined code of their headers.
THREAD_TESTS := kit_runtime_test device_sources_test device_settings_test device_monitor_test \
	device_reporter_test device_control_test device_test device_live_test report_test \
	script_test script_module_test exporter_test influx_test capability_test lib_gnmi_test \
	gnmi_test
THREAD_JOBS ?= 3
THREAD_LOAD_SECONDS ?= 45
THREAD_OPTIONS := second_deadlock_stack=1 history_size=7 ignore_noninstrumented_modules=1 \
	suppressions=$(CURDIR)/cmake/tsan.supp
check-thread: deps
	cmake -S . -B $(THREAD_DIR) -G Ninja -DZENDOR_SANITIZE_THREAD=ON
	cmake --build $(THREAD_DIR) -j $(THREAD_JOBS) --target $(THREAD_TESTS) zendor
	cd $(THREAD_DIR) && failed=""; for test in $(THREAD_TESTS); do \
	  binary=$$(find . -name $$test -type f -perm -u+x | head -1); \
	  (cd $$(dirname $$binary) && TSAN_OPTIONS="halt_on_error=1 $(THREAD_OPTIONS)" ./$$test) \
	    || failed="$$failed $$test"; \
	done; \
	TSAN_OPTIONS="halt_on_error=0 $(THREAD_OPTIONS)" \
	  python3 $(CURDIR)/scripts/thread_load.py src/zendor $(THREAD_LOAD_SECONDS) || failed="$$failed thread_load"; \
	if [ -n "$$failed" ]; then echo "check-thread failed:$$failed"; exit 1; fi

# The fuzz targets as libFuzzer binaries, in their own build directory; fuzz/CMakeLists.txt shows
# a run. The compiler counts only when the directory is first configured.
fuzz: deps
	CC=$(FUZZ_CLANG) CXX=$(subst clang,clang++,$(FUZZ_CLANG)) \
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DZENDOR_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_all

run: build
	$(BUILD_DIR)/src/zendor $(shell cat examples/run.args 2>/dev/null)

clean:
	rm -rf $(BUILD_DIR)
