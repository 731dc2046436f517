# Kestrova: make run | make test | make build | make setup | make bench
BUILD ?= build
JOBS ?= $(shell nproc)
# SAN=1: AddressSanitizer + UBSan in build-san/; SAN=thread: ThreadSanitizer
# in build-tsan/.
SAN ?= 0
ifeq ($(SAN),1)
  BUILD := build-san
  CMAKE_FLAGS += -DKV_SANITIZE=address
endif
ifeq ($(SAN),thread)
  BUILD := build-tsan
  CMAKE_FLAGS += -DKV_SANITIZE=thread
endif

.PHONY: setup build test run stage bench clean format

setup:
	@bash scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Each test's time-out is set where the tests are declared (tests/CMakeLists.txt).
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The staged folder holds what a shop installs: the executable beside its
# Web and SqlData folders. Web is copied over, not replaced, so images
# uploaded into run/Web/uploads survive the next stage.
stage: build
	mkdir -p run
	cp -f $(BUILD)/kestrova run/kestrova
	cp -f $(BUILD)/kestrova-desktop.so run/kestrova-desktop.so
	rm -rf run/SqlData
	mkdir -p run/Web
	cp -r Web/. run/Web/
	cp -r SqlData run/SqlData

run: stage
	cd run && KESTROVA_HOME=$(CURDIR)/run ./kestrova --service

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b || exit 1; done

format:
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp')

clean:
	rm -rf build build-san build-tsan run
