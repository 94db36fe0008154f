# The two commands: `make run` and `make test`. Everything else is a helper of these.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

.PHONY: all deps deps-run configure configure-run build windows test run clean
all: build

# Everything the tests need, running included; `deps-run` only what running needs
# (scripts/install-deps names each group).
deps:
	@scripts/install-deps --test

deps-run:
	@scripts/install-deps --run

# The tests are built in the same folder as the programs: turning them on in a folder that
# `make run` made builds only the tests, and `make run` leaves them on once they are.
configure: deps
	$(CONFIGURE) -DBUILD_TESTING=ON $(CMAKE_FLAGS)

configure-run: deps-run
	$(CONFIGURE) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DBUILD_TESTING=OFF) $(CMAKE_FLAGS)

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
run: configure-run
	cmake --build $(BUILD) --target torvex torvex-instrument
	BUILD=$(BUILD) scripts/run

clean:
	rm -rf $(BUILD)
