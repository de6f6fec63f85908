# SPDX-License-Identifier: MIT
# The commands people type. Everything builds through CMake presets:
#   native    the renderer, dapple.so, dapple-luma, their tests and benchmark
#   modules   dapple.so, dapple-luma and the maps alone, without the tests
#   win32-modules, win64-modules   the Windows files alone, without the tests
#   win32     DAPPLE.EFP, efphost and the Win32 tests, for i686 Windows
#   win64     dapple.dll, dapple-luma.exe and their tests, for x86_64 Windows
#   sanitize  unit tests, the MLT module, dapple-luma and fuzz target under ASan and UBSan (clang)

# A CDPATH in the environment would make every cd in the recipes print.
unexport CDPATH
# The builds' own "Entering directory" lines say nothing a user needs.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
# make demo ENGINE=melt renders through dapple.so in melt instead of
# DAPPLE.EFP under Wine; with melt, TILES=16x9 SEED=7 SOFTNESS=0.3 set the
# tiles across and down, the seed and the softness (DAPPLE.EFP has none).
ENGINE ?= efphost
# make install PREFIX=/usr/local installs for every user; KDENLIVE=22.12
# picks the Kdenlive composition for that version (else the one found);
# DESTDIR=STAGE puts it all under the folder STAGE, for packaging.
PREFIX ?=
KDENLIVE ?=
DESTDIR ?=
# File names reach the recipes through the environment, never pasted into
# a command line, and as they were given (make would expand a "$(...)" in
# them), so that any character in them is taken as it is.
override PREFIX := $(value PREFIX)
override KDENLIVE := $(value KDENLIVE)
override DESTDIR := $(value DESTDIR)
override A := $(value A)
override B := $(value B)
override TILES := $(value TILES)
override SEED := $(value SEED)
override SOFTNESS := $(value SOFTNESS)
export A B PREFIX KDENLIVE DESTDIR TILES SEED SOFTNESS
DEPS = bash scripts/install-deps.sh
# $(call build,PRESET[,TARGETS]) configures a CMake preset and builds it,
# or only the targets named.
build = cmake --preset $(1) >/dev/null && cmake --build --preset $(1) -j$(JOBS)$(if $(2), --target $(2))
# Debian's Python, the one the install above provides.
PYTHON = $(firstword $(wildcard /usr/bin/python3) python3)
# The project's one version, from CMakeLists.txt, as major.minor.patch.
VERSION := $(shell grep -o 'DAPPLE VERSION [0-9.]*' CMakeLists.txt | cut -d' ' -f3 | cut -d. -f1-3)
LINUX_STAGE = build/stage/dapple-$(VERSION)-linux-x86_64

.PHONY: all test test-installed plugin frei0r mlt dll luma maps obs ofx deb stage-linux install uninstall release demo bench pictures fuzz native modules win32 win64 sanitize clean

all: plugin

# Installs what is missing, builds every preset and runs every test in one
# ctest run, then names each case that was skipped, and why (ctest shows a
# skipped test's output nowhere else).
SKIPPED_CASES = awk '/^[0-9]+\/[0-9]+ Test: / { name = $$3 } /^skip  / { print "skipped in " name ": " substr($$0, 7) }'
test:
	$(DEPS) plugin win64 frei0r mlt luma obs wine demo test fuzz deb installer
	$(MAKE) --no-print-directory native win32 win64 sanitize release
	printf 'subdirs("native" "win32" "win64" "sanitize")\n' > build/CTestTestfile.cmake
	ctest --test-dir build -j$(JOBS) --output-on-failure --timeout 600; status=$$?; \
	  $(SKIPPED_CASES) build/Testing/Temporary/LastTest.log; exit $$status

# The same tests once more as on a machine where the packages dapple and
# dapple-mlt (those make test leaves in dist/deb/) are installed: in a
# private mount namespace, whose /usr, /etc and /var the real system never
# sees. Needs root; run make test first.
test-installed:
	bash scripts/test-installed.sh $(DEB) $(DEB_MLT) -- -j$(JOBS) --output-on-failure --timeout 600; status=$$?; \
	  $(SKIPPED_CASES) build/Testing/Temporary/LastTest.log; exit $$status

# The Win32 plug-in and the host, left in dist/.
plugin:
	$(DEPS) plugin
	$(call build,win32-modules,dapple_plugin efphost)
	mkdir -p dist
	cp build/win32-modules/dist/DAPPLE.EFP build/win32-modules/dist/efphost.exe dist/
	@echo "dist/DAPPLE.EFP"
	@echo "dist/efphost.exe"

# The frei0r module, left in dist/frei0r/.
frei0r:
	$(DEPS) frei0r
	$(call build,modules,dapple_frei0r)
	mkdir -p dist/frei0r
	cp build/modules/dist/frei0r/dapple.so dist/frei0r/
	@echo "dist/frei0r/dapple.so"

# The frei0r module, dapple-luma, the OBS Studio module and MLT's own
# transition for 64-bit Windows, left in dist/ (the OBS module laid out as
# OBS loads it, in dist/obs-windows/dapple/; the MLT module as MLT for
# Windows keeps it beside its program, in dist/mlt-windows/lib/mlt/ and
# dist/mlt-windows/share/mlt/dapple/).
dll:
	$(DEPS) win64 frei0r obs mlt
	$(call build,win64-modules,dapple_frei0r dapple_luma dapple_ofx dapple_obs dapple_mlt)
	mkdir -p dist/frei0r dist/obs-windows
	cp build/win64-modules/dist/frei0r/dapple.dll dist/frei0r/
	cp build/win64-modules/dist/dapple-luma.exe dist/
	rm -rf dist/obs-windows/dapple dist/mlt-windows
	cp -r build/win64-modules/dist/obs/dapple dist/obs-windows/
	cp -r build/win64-modules/dist/mlt dist/mlt-windows
	@echo "dist/frei0r/dapple.dll"
	@echo "dist/dapple-luma.exe"
	@find dist/obs-windows dist/mlt-windows -type f | sort

# The MLT module, left in dist/mlt/ as MLT keeps its modules: the library
# for MLT's module folder, dapple/ for its data folder.
mlt:
	$(DEPS) mlt
	$(call build,modules,dapple_mlt)
	rm -rf dist/mlt
	cp -r build/modules/dist/mlt dist/
	@find dist/mlt -type f | sort

# The command-line tools, the luma-map tool and dapple-ffmpeg, left in dist/.
luma:
	$(DEPS) luma
	$(call build,modules,dapple_luma dapple_ffmpeg)
	mkdir -p dist
	cp build/modules/dist/dapple-luma build/modules/dist/dapple-ffmpeg dist/
	@echo "dist/dapple-luma dist/dapple-ffmpeg"

# The wipe maps for the editors' own wipes, left in dist/maps/.
maps:
	$(DEPS) luma
	$(call build,modules,dapple_maps)
	mkdir -p dist/maps
	cp build/modules/dist/maps/*.pgm dist/maps/
	@ls dist/maps/*.pgm

# The OBS Studio module, laid out as OBS loads it, in dist/obs/dapple/.
obs:
	$(DEPS) frei0r obs
	$(call build,modules,dapple_obs)
	rm -rf dist/obs
	mkdir -p dist/obs
	cp -r build/modules/dist/obs/dapple dist/obs/
	@find dist/obs -type f | sort

# The OpenFX plug-in, one bundle with the Linux and the 64-bit Windows
# binary, laid out as OFX hosts load it, in dist/ofx/dapple.ofx.bundle/.
ofx:
	$(DEPS) frei0r win64
	$(call build,modules,dapple_ofx)
	$(call build,win64-modules,dapple_ofx)
	rm -rf dist/ofx
	mkdir -p dist/ofx
	cp -r build/modules/dist/ofx/dapple.ofx.bundle dist/ofx/
	cp -r build/win64-modules/dist/ofx/dapple.ofx.bundle dist/ofx/
	@find dist/ofx -type f | sort

# What the Linux archive holds and make install installs from.
stage-linux:
	$(DEPS) frei0r mlt obs guides
	$(call build,modules,dapple_frei0r dapple_mlt dapple_luma dapple_ffmpeg dapple_maps dapple_obs dapple_ofx)
	bash scripts/stage.sh release/linux-x86_64.txt $(LINUX_STAGE)

# For you alone (no root needed): the frei0r module, the Kdenlive
# composition and the wipe maps where melt, Kdenlive and Shotcut look, and
# the OBS Studio transition where OBS looks. PREFIX=/usr/local installs for
# every user instead.
install: stage-linux
	sh $(LINUX_STAGE)/install.sh $${PREFIX:+--prefix "$$PREFIX"} $${KDENLIVE:+--kdenlive "$$KDENLIVE"}

# Removes what make install installed (the same PREFIX= rule).
uninstall: stage-linux
	sh $(LINUX_STAGE)/install.sh --uninstall $${PREFIX:+--prefix "$$PREFIX"}

# The Debian package, in dist/deb/ (lintian-clean: make test checks it).
DEB = dist/deb/dapple_$(VERSION)_amd64.deb
# MLT's own transition, in a package of its own (it depends on libmlt7).
DEB_MLT = dist/deb/dapple-mlt_$(VERSION)_amd64.deb
deb: stage-linux
	$(DEPS) deb
	bash scripts/make-deb.sh $(VERSION) $(DEB) $(RELEASE_EPOCH)
	bash scripts/make-deb-mlt.sh $(VERSION) $(DEB_MLT) $(RELEASE_EPOCH)

# The archives a user downloads, and the Windows installer, in
# dist/release/, with SHA256SUMS. Every entry carries the time of the last
# commit, and the installer none, so that two clones of one commit give
# the same bytes.
RELEASE_EPOCH = $(or $(SOURCE_DATE_EPOCH),$(shell git log -1 --format=%ct 2>/dev/null),0)
WINDOWS_STAGE = build/stage/dapple-$(VERSION)-windows
release: stage-linux
	$(DEPS) plugin win64 mlt installer
	$(MAKE) --no-print-directory plugin dll
	bash scripts/stage.sh release/windows.txt $(WINDOWS_STAGE)
	mkdir -p dist/release
	rm -f dist/release/*
	$(PYTHON) scripts/make-archive.py $(LINUX_STAGE) dist/release/dapple-$(VERSION)-linux-x86_64.tar.gz $(RELEASE_EPOCH)
	$(PYTHON) scripts/make-archive.py $(WINDOWS_STAGE) dist/release/dapple-$(VERSION)-windows.zip $(RELEASE_EPOCH)
	$(PYTHON) scripts/make-installer.py $(WINDOWS_STAGE) dist/release/dapple-$(VERSION)-setup.exe $(VERSION)
	$(MAKE) --no-print-directory deb
	cp $(DEB) $(DEB_MLT) dist/release/
	cd dist/release && sha256sum dapple-$(VERSION)-linux-x86_64.tar.gz dapple-$(VERSION)-windows.zip \
	    dapple-$(VERSION)-setup.exe dapple_$(VERSION)_amd64.deb dapple-mlt_$(VERSION)_amd64.deb > SHA256SUMS
	@cat dist/release/SHA256SUMS

bench:
	$(DEPS) plugin frei0r mlt obs wine test bench
	$(MAKE) --no-print-directory native win32
	bash scripts/bench.sh

# The guides' pictures in docs/: the soft and the classic transition
# through melt, Kdenlive's settings panel and OBS Studio's properties
# dialog under a virtual display, and the speed chart (make bench draws it, when out/bench has none).
pictures: stage-linux
	$(DEPS) frei0r melt demo obs test pictures
	$(MAKE) --no-print-directory frei0r
	$(call build,native,dapple_obs obs_harness)
	[ -f out/bench/chart.png ] || $(MAKE) --no-print-directory bench
	bash scripts/pictures.sh $(LINUX_STAGE) dist/frei0r build/native/dist/obs build/native/tests/obs/obs_harness

# Each of these builds the whole preset of its name.
native win32 win64 sanitize:
	$(call build,$@)

clean:
	rm -rf build dist out

# Builds what it needs, prints the plug-in's self-description and writes
# out/demo/transition.mp4, transition.gif and contact-sheet.png.
# make demo A=FILE B=FILE uses your own images or videos.
demo:
ifneq ($(ENGINE),melt)
	@if [ -n "$$TILES$$SEED$$SOFTNESS" ]; then \
	  echo "make demo: TILES, SEED and SOFTNESS need ENGINE=melt (the 32-bit plug-in DAPPLE.EFP has no settings)" >&2; \
	  exit 2; fi
endif
ifeq ($(ENGINE),melt)
	$(DEPS) frei0r melt demo
	$(MAKE) --no-print-directory frei0r
else ifeq ($(ENGINE),efphost)
	$(DEPS) plugin wine demo
	$(MAKE) --no-print-directory plugin
else
	@echo "make demo: ENGINE is efphost (DAPPLE.EFP under Wine) or melt (dapple.so in melt), not $(ENGINE)" >&2; exit 2
endif
	DEMO_ENGINE=$(ENGINE) DEMO_TILES="$$TILES" DEMO_SEED="$$SEED" DEMO_SOFTNESS="$$SOFTNESS" \
	  bash scripts/demo.sh $${A:+"$$A"} $${B:+"$$B"}

# Fuzzes the renderer for FUZZ_SECONDS, then its settings for as long, and
# prints libFuzzer's summaries.
fuzz:
	$(DEPS) fuzz test frei0r mlt
	$(MAKE) --no-print-directory sanitize
	bash scripts/run-fuzz.sh build/sanitize/fuzz/fuzz_render build/sanitize/fuzz/corpus $(FUZZ_SECONDS) \
	     fuzz/corpus build/sanitize/fuzz/table-seeds
	bash scripts/run-fuzz.sh build/sanitize/fuzz/fuzz_pattern build/sanitize/fuzz/pattern-corpus $(FUZZ_SECONDS)
