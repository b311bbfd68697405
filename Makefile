# The two set-up commands are `make run` and `make test`; both install what is
# missing first, and only what they need (scripts/install-deps).
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
  CMAKE_FLAGS += -DFALAVIA_WERROR=ON
endif
# Which package set the command needs, and whether the build holds the tests
# and benchmarks (they need the test tools).
DEPS  ?= test
TESTS ?= ON

.PHONY: all deps configure build run web test bench content package deb install fuzz clean

all: build

run: DEPS = run
run: TESTS = OFF
web: DEPS = web
web: TESTS = OFF
install: TESTS = OFF
deb: DEPS = run
bench: DEPS = bench
content: DEPS = content
fuzz: DEPS = fuzz

deps:
	@scripts/install-deps $(DEPS)

configure:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFALAVIA_TESTS=$(TESTS) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: deps build
	@scripts/run-app $(BUILD)/host/falavia

# The front end as a static web site in dist/web (README: serving it).
web: deps configure
	@cmake --build $(BUILD) -j $(JOBS) --target web

test: deps build
	@cd $(BUILD) && ctest --output-on-failure

bench: deps build
	@scripts/run-bench $(BUILD)

content: deps
	@content/make-content

package: deps build
	@scripts/make-package $(BUILD)

# The Debian package, built apart with the distribution's flags, in dist/.
deb: deps
	@scripts/make-deb

install: build
	@cmake --install $(BUILD) --strip --prefix "$(or $(PREFIX),$(CURDIR)/dist/falavia)"

fuzz: deps
	@scripts/run-fuzz $(or $(SECONDS),60)

clean:
	rm -rf $(BUILD)
