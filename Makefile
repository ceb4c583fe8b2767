BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
JOBS ?= $(shell nproc)

# Let ccache share results between clones of the repository.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps configure build test check-sanitize run clean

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

run: build
	$(BUILD_DIR)/src/zendor $(shell cat examples/run.args 2>/dev/null)

clean:
	rm -rf $(BUILD_DIR)
