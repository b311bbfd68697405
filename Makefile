# The two set-up commands are `make run` and `make test`; both install what is
# missing first.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
  CMAKE_FLAGS += -DFALAVIA_WERROR=ON
endif

.PHONY: all deps configure build run test bench content package install fuzz clean

all: build

deps:
	@scripts/install-deps

configure:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: deps build
	@scripts/run-app $(BUILD)/host/falavia

test: deps build
	@cd $(BUILD) && ctest --output-on-failure

bench: deps build
	@scripts/run-bench $(BUILD)

content: deps
	@content/make-content

package: deps build
	@scripts/make-package $(BUILD)

install: build
	@cmake --install $(BUILD) --strip --prefix "$(or $(PREFIX),$(CURDIR)/dist/falavia)"

fuzz: deps
	@scripts/run-fuzz $(or $(SECONDS),60)

clean:
	rm -rf $(BUILD)
