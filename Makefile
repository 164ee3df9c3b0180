# make test            set up, build, run every test
# make scan DIR=<dir>  set up, build, scan a folder
# make setup           install what is missing (Debian 12, as root)
BUILD ?= build
CMAKE_FLAGS = -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
              --log-level=WARNING

.PHONY: setup build test scan clean

setup:
	@tools/setup

build: setup
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j4

scan: build
	@tools/scan $(BUILD) "$(DIR)"

clean:
	@[ ! -d $(BUILD)/wineprefix ] || tools/wine-run $(BUILD)/wineprefix --stop || true
	rm -rf $(BUILD)
