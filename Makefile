# The only entry point a new user needs: make run, make test.
JOBS ?= $(shell nproc)
DEB_PACKAGES := cmake g++ pkg-config libmxml-dev android-liblog-dev libgtest-dev libgmock-dev \
                libbenchmark-dev zlib1g-dev openssl libfftw3-dev

# Outside reference of the image-filter tests and benchmarks; never linked into the library.
DEB_PACKAGES += libopencv-imgproc-dev

.PHONY: deps configure build run test test-asan bench clean

# $(call install_missing,PACKAGES): installs the ones not installed yet (as root),
# or names the command to run.
define install_missing
@missing=""; for p in $(1); do \
  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
done; \
if [ -n "$$missing" ]; then \
  if [ "$$(id -u)" = 0 ]; then \
    echo "installing:$$missing"; \
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
  else \
    echo "missing packages; run: sudo apt-get install -y$$missing"; exit 1; \
  fi; \
fi
endef

deps:
	$(call install_missing,$(DEB_PACKAGES))

configure: deps
	cmake --preset default >/dev/null

build: configure
	cmake --build --preset default -j $(JOBS)

# The factory tests on the default simulated chip with a generated finger, its
# configuration from config/. Standard output carries the verdicts alone: the
# build's output goes to standard error.
run:
	@$(MAKE) --no-print-directory build >&2
	@./build/default/host/fixturehost --root config --finger 3 run

test: build
	ctest --preset default -j $(JOBS)

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

bench: deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	@for b in build/bench/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build

# Cross build for aarch64, run under qemu-user, and the fuzz targets: their
# packages are kept apart from the ones every build needs.
AARCH64_PACKAGES := g++-aarch64-linux-gnu qemu-user-static
FUZZ_PACKAGES := clang libclang-rt-dev
AARCH64_SYSROOT := $(CURDIR)/build/aarch64-sysroot
FUZZ_SECONDS ?= 20

.PHONY: test-aarch64 fuzz-smoke

test-aarch64: deps
	$(call install_missing,$(AARCH64_PACKAGES))
	bash cmake/aarch64-sysroot.sh $(AARCH64_SYSROOT)
	cmake --preset aarch64 >/dev/null
	cmake --build --preset aarch64 -j $(JOBS)
	ctest --preset aarch64 -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS on its committed seed corpus, in parallel.
fuzz-smoke: deps
	$(call install_missing,$(FUZZ_PACKAGES))
	cmake --preset fuzz -DFX_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	ctest --test-dir build/fuzz/fuzz -j $(JOBS) --output-on-failure
