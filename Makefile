# The two commands: `make run` and `make test`. Everything else is a helper of these.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=

.PHONY: all deps configure build windows test run clean
all: build

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD)

# The Windows programs and their tests, cross-built in $(BUILD)/windows with a Qt for Windows
# that is built once per machine (scripts/build-qt-windows); the `windows` tests run them
# under Wine. Where its compiler and Wine cannot be installed, the `windows` tests skip. The zip
# and the installer (scripts/package-windows) land in $(BUILD)/windows.
windows: build
	-@scripts/install-deps --windows
	scripts/build-windows $(BUILD)
	scripts/package-windows $(BUILD)

test: build windows
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2

# Builds only the window and the simulated instrument that it runs against.
run: configure
	cmake --build $(BUILD) --target torvex torvex-instrument
	BUILD=$(BUILD) scripts/run

clean:
	rm -rf $(BUILD)
