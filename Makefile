# Thin front end over CMake. `make run` builds pevora and runs it on the
# bundled example deck in a scratch folder of the build tree; `make test`
# builds and runs every test.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
EXAMPLE ?= examples/overview
RUN_DIR := $(BUILD)/run

.PHONY: all build run test install clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	rm -rf $(RUN_DIR) && mkdir -p $(RUN_DIR)
	cp $(EXAMPLE)/pevora.dat $(RUN_DIR)/
	cd $(RUN_DIR) && ../pevora; status=$$?; \
	  echo "pevora exit status $$status; result file $(RUN_DIR)/pevora.out"; exit $$status

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)

# The Slurm helper and the README's study recipes on a real one-node Slurm
# cluster started for the purpose (root only; installs Slurm when missing).
.PHONY: test-slurm
test-slurm: build
	bash tests/slurm/cluster.sh $(BUILD)
