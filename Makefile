# Thin front end over CMake. `make run` builds pevora alone and runs it on the
# bundled example deck in a scratch folder of the build tree; `make test`
# builds and runs every test. Each first checks the machine for what it needs
# (tools/prerequisites) and installs what is missing when it can. `make docs`
# builds the HTML manual of doc/ into $(BUILD)/doc/html. Options for
# CMake go in CMAKE_ARGS, e.g. make test CMAKE_ARGS='-DCMAKE_CXX_COMPILER=clang++'.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
EXAMPLE ?= examples/overview
CMAKE_ARGS ?=
# The one Python of the tests and the Python package: Debian's unless PYTHON
# names another (tools/prerequisites checks the same one).
PYTHON ?= /usr/bin/python3
RUN_DIR := $(BUILD)/run

# Configures $(BUILD) when it is new (from CMakePresets.json: `release`, the
# program alone, or `tests`), when it lacks the tests that $(1)=ON asks for,
# when CMAKE_ARGS are given, or when PYTHON names another Python than the
# tree's; a tree keeps its tests once it has them.
configure = \
  if [ ! -f $(BUILD)/build.ninja ]; then \
    cmake -S . --preset $(if $(filter ON,$(1)),tests,release) -B $(BUILD) \
      -DPEVORA_PYTHON='$(PYTHON)' $(CMAKE_ARGS); \
  elif [ $(1) = ON ] && ! grep -qx 'PEVORA_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt; then \
    cmake -S . -B $(BUILD) -DPEVORA_TESTS=ON -DPEVORA_PYTHON='$(PYTHON)' $(CMAKE_ARGS); \
  elif [ -n "$(strip $(CMAKE_ARGS))" ] || \
       ! grep -qxF 'PEVORA_PYTHON:FILEPATH=$(PYTHON)' $(BUILD)/CMakeCache.txt; then \
    cmake -S . -B $(BUILD) -DPEVORA_PYTHON='$(PYTHON)' $(CMAKE_ARGS); \
  fi

.PHONY: all build run test docs install clean

all: build

build:
	@tools/prerequisites run
	@$(call configure,OFF)
	cmake --build $(BUILD) -j $(JOBS) --target pevora

run: build
	rm -rf $(RUN_DIR) && mkdir -p $(RUN_DIR)
	cp $(EXAMPLE)/pevora.dat $(RUN_DIR)/
	cd $(RUN_DIR) && ../pevora; status=$$?; \
	  echo "pevora exit status $$status; result file $(RUN_DIR)/pevora.out"; exit $$status

test:
	@tools/prerequisites test
	@$(call configure,ON)
	cmake --build $(BUILD) -j $(JOBS)
	rm -f $(BUILD)/Testing/ctest.xml
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) \
	  --output-junit $(abspath $(BUILD))/Testing/ctest.xml; status=$$?; \
	  tools/skipped-tests $(BUILD) || status=1; exit $$status

# The HTML manual of doc/ in $(BUILD)/doc/html (tools/build-docs), after the
# program, its helpers and the Python package that its pages show.
docs:
	@tools/prerequisites docs
	@$(call configure,OFF)
	cmake --build $(BUILD) -j $(JOBS) --target docs

# The HTML manual goes in too, built anew where Sphinx is installed; where it
# is not, the rest is installed and the manual named as left out.
install: build
	cmake --build $(BUILD) -j $(JOBS)
	@tools/build-docs --if-possible $(BUILD)
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)

# The Slurm helper and the manual's job array on a real one-node Slurm
# cluster started for the purpose (root only; installs Slurm when missing).
.PHONY: test-slurm
test-slurm: build
	cmake --build $(BUILD) -j $(JOBS)
	bash tests/slurm/cluster.sh $(BUILD)
