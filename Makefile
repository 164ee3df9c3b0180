# make test            set up, build, run every test
# make scan DIR=<dir>  set up, build, scan a folder
# make bench           set up, build, run the benchmark
# make bench-scan      set up, build, the whole scan against ClamAV's scanners
# make setup           install what is missing (Debian 12, as root)
BUILD ?= build
CMAKE_FLAGS = -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
              --log-level=WARNING

.PHONY: setup build test scan bench bench-scan clean

setup:
	@tools/setup

build: setup
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)

# The reliability tests' figures are shown after the run, then its summary
# once more, so that the run still ends with it.
test: build
	@cd $(BUILD) && { ctest --output-on-failure -j4; echo $$? > ctest.status; } | tee ctest.out; \
	  echo; grep -h '^\[ figures  \]' Testing/Temporary/LastTest.log || true; \
	  echo; grep -h 'tests passed' ctest.out || true; exit $$(cat ctest.status)

scan: build
	@tools/scan $(BUILD) "$(DIR)"

bench: build
	@tools/bench $(BUILD)

bench-scan: build
	@tools/bench-scan $(BUILD)

clean:
	@for p in $(BUILD)/wineprefix*; do [ ! -d $$p ] || tools/wine-run $$p --stop || true; done
	@for d in $(BUILD)/clamd/main $(BUILD)/clamd/pool $(BUILD)/clamd-scan; do \
	  [ ! -d $$d ] || tools/clamd-daemon stop $$d; done
	rm -rf $(BUILD)
