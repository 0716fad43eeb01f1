# The two commands of the README, and the benchmarks.
#   make run    installs what is missing, builds hubhost, the plug-in and tavik-sim,
#               runs hubhost on the simulated unit
#   make test   installs what is missing, builds and runs every test suite
#   make bench  builds and runs the benchmarks, and the footprint on the armhf target
#   make package  builds the Debian packages for amd64 and armhf into dist/

BUILD := build/release
JOBS  := 2

.PHONY: all deps build run test bench package clean

all: build

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_BUILD_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

# Only what it runs, and the plug-in's own lines (about 160 from the
# dictionary) to a log, so that the passes and the snapshot are what it shows.
run: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_BUILD_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target hubhost tavik tavik-sim
	@echo "--- hubhost on the simulated unit; the plug-in's own lines go to $(BUILD)/plugin.log"
	@cd examples && ../$(BUILD)/hubhost --plugin-log ../$(BUILD)/plugin.log \
	  --settings settings-mode1.json --registers registers-alarms.json --interval 0 pass=2 show

test: deps
	bash scripts/run-tests.sh

bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF
	cmake --build build/bench -j $(JOBS) --target tavik_bench hubhost tavik-sim wire_limit
	build/bench/tavik_bench
	# A pass beside threads asking for the snapshot in a loop, on two cores
	# and on one.
	taskset -c 0,1 build/bench/tavik_bench --benchmark_filter='PassAlone|PassBeside'
	taskset -c 0 build/bench/tavik_bench --benchmark_filter='PassAlone|PassBeside'
	# A site of four units on a pty pair: what one silent unit costs the
	# others (about four minutes).
	bash scripts/site-bench.sh build/bench
	# Two lines of one site: what a silent unit on one costs the other's
	# rate, against its goal (about a minute).
	bash scripts/lines-bench.sh build/bench
	# Passes over a line paced at 9600 and 19200 baud beside the wire's
	# limit, and a site of four units' round (about a minute).
	bash scripts/line-bench.sh build/bench
	# A scan of the 247 addresses at 9600 baud over a line paced like the
	# wire, beside its goal of 40 s (about half a minute).
	bash scripts/scan-bench.sh build/bench
	# A week of records (300,000) read back: records per second of history=
	# and trend= (a few minutes).
	bash scripts/history-bench.sh build/bench
	# A month of one unit at a record a second: the long-term tier built
	# from it once, and trend= over the month drawn from the tier (about
	# two minutes).
	bash scripts/tier-bench.sh build/bench
	# A week of records (300,000) of the release before converted at the
	# first run that stores: its time, syncs and bytes written (half a minute).
	bash scripts/conversion-bench.sh build/bench
	# What the history writes to its flash, at the system calls: bytes and
	# syncs per record on the simulated site, bytes stored per record of a
	# drifting unit (about two minutes).
	bash scripts/flash-bench.sh build/bench
	# The MQTT export against a mosquitto broker on loopback: messages of a
	# steady unit, a pass to its subscriber, the catch-up's records per
	# second, a pass's CPU time with and without it (about five minutes).
	bash scripts/export-bench.sh build/bench
	# The footprint again on the 32-bit Arm target, under qemu-arm: its times
	# say nothing, its bytes are the board's.
	cmake -S . -B build/bench-armhf -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/armhf-toolchain.cmake
	cmake --build build/bench-armhf -j $(JOBS) --target tavik_bench
	qemu-arm build/bench-armhf/tavik_bench --benchmark_filter=Footprint

package: deps
	bash scripts/package.sh

clean:
	rm -rf build dist
