# Every target first makes sure the machine has what the build needs.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all bootstrap configure build run test sanitize bench fuzz package install clean format

all: build

bootstrap:
	@bash scripts/bootstrap.sh

configure: bootstrap
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The product's job as a user lives it: the machine powers on with the factory
# firmware 1.01 and boots FreeDOS from a fresh copy of the update diskette; its
# AUTOEXEC.BAT runs RAMPATCH.EXE, which installs 1.02 and restarts the machine;
# FreeDOS boots again, the installer now prints only its banner, and the DOS
# prompt stays live. In a terminal, interactive (Ctrl+] leaves; the screenshot
# hot key writes into the build folder); otherwise headless until the prompt,
# then the screen and the run's report.
RUN_ROM      = $(BUILD)/firmware/system-rom-1.01.bin
RUN_DISKETTE = $(BUILD)/run-diskette.img
RUN_REPORT   = $(BUILD)/run-report.json
run: build
	@cp $(BUILD)/update-diskette.img $(RUN_DISKETTE)
	@if [ -t 0 ] && [ -t 1 ]; then \
	  $(BUILD)/bin/rv785 run --rom $(RUN_ROM) --fda $(RUN_DISKETTE) --terminal --screenshot-dir $(BUILD); \
	else \
	  $(BUILD)/bin/rv785 run --rom $(RUN_ROM) --fda $(RUN_DISKETTE) --time-limit 300 \
	    --until 'A:\>' --report $(RUN_REPORT) && cat $(RUN_REPORT); \
	fi

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The Debian package of the product, $(BUILD)/rv785_VERSION_ARCH.deb (CPack:
# packaging/CMakeLists.txt), and the product installed under PREFIX.
package: build
	@cd $(BUILD) && cpack -G DEB

PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The whole suite again, built with the address and undefined-behaviour sanitizers
# and with the fetch-window check of the processor core.
# (GCC 12 with ASan warns falsely of uninitialised members inside libstdc++'s
# <regex>: that one warning is off in this build.)
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-omit-frame-pointer -DRV785_CHECK_FETCH_WINDOW=1 \
                 -Wno-maybe-uninitialized
sanitize: bootstrap
	@[ -f $(BUILD)-sanitize/build.ninja ] || cmake -S . -B $(BUILD)-sanitize -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
	@cmake --build $(BUILD)-sanitize -j $(JOBS)
	@ctest --test-dir $(BUILD)-sanitize --output-on-failure -j $(JOBS)

# The emulator's speed on its built-in workload, then every benchmark folder's
# figures, then the wall time of the whole test suite, run with JOBS jobs and
# again with 2 jobs on two CPUs (scripts/suite-wall-time.sh; the logs in
# $(BUILD)/bench-ctest.log and bench-ctest-j2.log).
bench: build
	$(BUILD)/bin/rv785 bench
	@cmake --build $(BUILD) --target bench
	@bash scripts/suite-wall-time.sh $(BUILD) $(JOBS)

# The fuzz targets (fuzz/*_fuzz.cpp), built with clang, libFuzzer, ASan and
# UBSan; then each of FUZZ_TARGETS (default: all) runs FUZZ_SECONDS (default
# 600), all at once, each on its corpus in build-fuzz/corpus/<target>, with its
# log (libFuzzer's final stats at the end) in build-fuzz/logs/<target>.log.
# fuzz/<target>.options adds libFuzzer flags of that target (they override the
# common ones); a target whose source names RV785_FUZZ_SEEDS is first run with
# that variable set to its corpus folder, where it writes its seed inputs.
# bios_call_fuzz calls the firmware of the main build, and run_command_line_fuzz
# has its system ROMs built in: their images are made first.
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?= $(basename $(notdir $(wildcard fuzz/*_fuzz.cpp)))
fuzz: bootstrap
	@bash scripts/bootstrap.sh fuzz
	@case " $(FUZZ_TARGETS) " in *" bios_call_fuzz "*|*" run_command_line_fuzz "*) \
	  $(MAKE) --no-print-directory configure && cmake --build $(BUILD) -j $(JOBS) --target firmware_image;; esac
	@[ -f $(BUILD)-fuzz/build.ninja ] || CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRV785_FUZZ=ON
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	@mkdir -p $(BUILD)-fuzz/logs $(BUILD)-fuzz/artifacts
	@status=0; pids=; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(BUILD)-fuzz/corpus/$$t; \
	  if grep -q RV785_FUZZ_SEEDS fuzz/$$t.cpp; then \
	    RV785_FUZZ_SEEDS=$(BUILD)-fuzz/corpus/$$t $(BUILD)-fuzz/bin/$$t || exit 1; fi; \
	  $(BUILD)-fuzz/bin/$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -max_len=4096 -len_control=0 $$(cat fuzz/$$t.options 2>/dev/null) \
	    -artifact_prefix=$(BUILD)-fuzz/artifacts/$$t- \
	    $(BUILD)-fuzz/corpus/$$t >$(BUILD)-fuzz/logs/$$t.log 2>&1 & pids="$$pids $$!"; \
	done; \
	for p in $$pids; do wait $$p || status=1; done; \
	for t in $(FUZZ_TARGETS); do \
	  printf '%-26s %s\n' $$t "$$(grep -o 'cov: [0-9]*' $(BUILD)-fuzz/logs/$$t.log | tail -1)  $$(grep stat::number_of_executed_units $(BUILD)-fuzz/logs/$$t.log)"; \
	done; \
	[ $$status = 0 ] || { echo "a fuzz target found a fault: see $(BUILD)-fuzz/logs and $(BUILD)-fuzz/artifacts"; exit 1; }

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-fuzz
