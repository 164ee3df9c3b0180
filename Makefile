# ./scan [DIR...]      set up, build, scan folders (the demo folder without)
# make test            set up, build with GCC and Clang, run every test
# make scan DIR=<dir>  the same as ./scan, through make
# make bench           set up, build, run the benchmark
# make bench-scan      set up, build, the whole scan against ClamAV's scanners
# make msi             set up, build, the package build/morl-<version>.msi
#                      (SIGN_CERT=cert.pem SIGN_KEY=key.pem: signed;
#                      SIGN_TIMESTAMP=URL: with an RFC 3161 time stamp)
# make fuzz-build      set up, build the fuzz targets natively (Clang, sanitizers)
# make fuzz            fuzz every target FUZZ_SECONDS (default 20) seconds
# make setup           install what is missing (Debian 12, as root)
BUILD ?= build
CLANG_BUILD ?= build-clang
CLANG_TOOLCHAIN = $(CURDIR)/cmake/toolchain-i686-w64-mingw32-clang.cmake
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 20

.PHONY: setup build test scan bench bench-scan msi fuzz-build fuzz clean

setup:
	@tools/setup

build:
	@tools/build-tree $(BUILD)

# Both trees are built with warnings as errors; the tests run from the GCC
# tree, the DLL tests once more against the Clang tree's morl.dll, and the
# fuzz targets' corpus once through the fuzz tree's targets. The
# reliability tests' figures are shown after the run, then its summary
# once more, so that the run still ends with it. A test that hangs fails
# after 20 minutes instead of holding the run up. A passing run removes
# the Wine prefixes that only the tests use (build/test-prefixes.txt);
# a failing run's stay, to be looked into.
test:
	@tools/build-tree $(CLANG_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CLANG_TOOLCHAIN) \
	  -DMORL_WARNINGS_AS_ERRORS=ON
	@tools/build-fuzz $(FUZZ_BUILD)
	@tools/build-tree $(BUILD) -DMORL_WARNINGS_AS_ERRORS=ON \
	  -DMORL_CLANG_BUILD=$(abspath $(CLANG_BUILD)) -DMORL_FUZZ_BUILD=$(abspath $(FUZZ_BUILD))
	@cd $(BUILD) && { ctest --output-on-failure -j4 --timeout 1200; echo $$? > ctest.status; } | tee ctest.out; \
	  echo; grep -h '^\[ figures  \]' Testing/Temporary/LastTest.log || true; \
	  if [ "$$(cat ctest.status)" = 0 ]; then \
	    while read -r p; do [ ! -d "$$p" ] || { ../tools/wine-run "$$p" --stop; rm -rf "$$p"; }; done < test-prefixes.txt; fi; \
	  echo; grep -h 'tests passed' ctest.out || true; exit $$(cat ctest.status)

# DIR reaches the script through the environment, unexpanded (a '$' in it
# stays), never through the recipe's text, so that no character of it can
# change the command. make turns every exit code but 0 into 2: ./scan
# itself tells 1 from 2.
# It builds only what a scan runs, as ./scan does.
scan: export MORL_SCAN_DIR := $(value DIR)
scan:
	@morl_root=$(CURDIR) && . tools/scan-steps.sh && morl_build $(BUILD) || { echo "make scan: the build failed" >&2; exit 2; }
	@if [ -n "$$MORL_SCAN_DIR" ]; then set -- "$$MORL_SCAN_DIR"; fi; MORL_BUILD=$(BUILD) ./scan "$$@"

bench: build
	@tools/bench $(BUILD)

bench-scan: build
	@tools/setup bench
	@tools/bench-scan $(BUILD)

# The certificate, key and time-stamp URL reach the script through the
# environment, as DIR does for scan. Only what the package holds is built.
msi: export MORL_SIGN_CERT := $(value SIGN_CERT)
msi: export MORL_SIGN_KEY := $(value SIGN_KEY)
msi: export MORL_SIGN_TIMESTAMP := $(value SIGN_TIMESTAMP)
msi:
	@MORL_BUILD_TARGETS=msi_contents tools/build-tree $(BUILD)
	@if [ -n "$$MORL_SIGN_CERT$$MORL_SIGN_KEY$$MORL_SIGN_TIMESTAMP" ]; then \
	  [ -n "$$MORL_SIGN_CERT" ] && [ -n "$$MORL_SIGN_KEY" ] || { echo "make msi: give SIGN_CERT and SIGN_KEY together (SIGN_TIMESTAMP needs both)" >&2; exit 1; }; \
	  set -- "$$MORL_SIGN_CERT" "$$MORL_SIGN_KEY" $${MORL_SIGN_TIMESTAMP:+"$$MORL_SIGN_TIMESTAMP"}; fi; \
	out=$(BUILD)/morl-$$(cat $(BUILD)/version.txt).msi; \
	tools/build-msi $(BUILD) "$$out" "$$@" && echo "$$out"

fuzz-build:
	@tools/build-fuzz $(FUZZ_BUILD)

# FUZZ_SECONDS is a number: fuzz/run refuses anything else.
fuzz: fuzz-build
	@fuzz/run $(FUZZ_BUILD) '$(subst ','\'',$(FUZZ_SECONDS))'

clean:
	@for p in $(BUILD)/wineprefix*; do [ ! -d $$p ] || [ ! -e $$p.lock ] || flock -n -x $$p.lock true || \
	  { echo "make clean: a scan is running in $$p: nothing stopped or removed" >&2; exit 1; }; done
	@for p in $(BUILD)/wineprefix*; do [ ! -d $$p ] || tools/wine-run $$p --stop || true; done
	@for d in $(BUILD)/clamd/main $(BUILD)/clamd/pool $(BUILD)/clamd-scan/*; do \
	  [ ! -d $$d ] || tools/clamd-daemon stop $$d; done
	rm -rf $(BUILD) $(CLANG_BUILD) $(FUZZ_BUILD)
