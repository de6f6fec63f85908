# The commands people type. Everything builds through CMake presets:
#   native    the renderer, its unit tests and benchmark, on this machine
#   win32     the plug-in, the host and the Win32 tests, for i686 Windows
#   sanitize  unit tests and fuzz target under ASan and UBSan (clang)

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60

.PHONY: all test plugin demo bench fuzz deps native win32 sanitize clean

all: plugin

# Installs what is missing, builds every preset and runs every test in one
# ctest run.
test:
	bash scripts/install-deps.sh --fuzz --demo
	$(MAKE) --no-print-directory native win32 sanitize
	printf 'subdirs("native" "win32" "sanitize")\n' > build/CTestTestfile.cmake
	ctest --test-dir build -j$(JOBS) --output-on-failure --timeout 600

# The plug-in and the host, left in dist/.
plugin:
	bash scripts/install-deps.sh --build-only
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j$(JOBS) --target dapple_plugin efphost
	mkdir -p dist
	cp build/win32/dist/DAPPLE.EFP build/win32/dist/efphost.exe dist/
	@echo "dist/DAPPLE.EFP"
	@echo "dist/efphost.exe"

bench:
	bash scripts/install-deps.sh
	$(MAKE) --no-print-directory native win32
	build/native/bench/render_bench --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
	scripts/wine-run build/win32/bench/dll_bench.exe build/win32/dist/DAPPLE.EFP

native:
	cmake --preset native >/dev/null
	cmake --build --preset native -j$(JOBS)

win32:
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j$(JOBS)

sanitize:
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j$(JOBS)

clean:
	rm -rf build dist out

# Builds everything it needs, prints the plug-in's self-description and
# writes out/demo/transition.mp4, transition.gif and contact-sheet.png.
# make demo A=FILE B=FILE uses your own images or videos.
demo:
	bash scripts/install-deps.sh --demo
	$(MAKE) --no-print-directory plugin
	bash scripts/demo.sh $(if $(A),"$(A)") $(if $(B),"$(B)")

# Fuzzes the renderer for FUZZ_SECONDS and prints libFuzzer's summary.
fuzz:
	bash scripts/install-deps.sh --fuzz
	$(MAKE) --no-print-directory sanitize
	bash scripts/run-fuzz.sh build/sanitize/fuzz/fuzz_render build/sanitize/fuzz/corpus fuzz/corpus $(FUZZ_SECONDS)
