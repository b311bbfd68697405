// Feeds every saved input of every fuzz target to it once, without libFuzzer:
// the quick check that runs with the unit tests.
//
//   fuzz_replay CORPUS_ROOT            every file under CORPUS_ROOT/<target>/
//   fuzz_replay TARGET FILE|FOLDER...  the given inputs to one target
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The entry points of the four targets; each takes one input's bytes and its size.
extern "C" int fuzz_one_assets(const std::uint8_t* data, std::size_t size);
extern "C" int fuzz_one_manifest(const std::uint8_t* data, std::size_t size);
extern "C" int fuzz_one_minisign(const std::uint8_t* data, std::size_t size);
extern "C" int fuzz_one_archive(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;
using Target = int (*)(const std::uint8_t*, std::size_t);

struct Named {
  const char* name;
  Target run;
};
// Corpus mode replays and reports in this order; a name is both the folder under CORPUS_ROOT and
// the TARGET argument.
constexpr Named kTargets[] = {{"assets", fuzz_one_assets},
                              {"manifest", fuzz_one_manifest},
                              {"minisign", fuzz_one_minisign},
                              {"archive", fuzz_one_archive}};

// A folder yields every regular file below it at any depth, sorted so replays run in the same
// order; anything else is taken as one file, and replay reports it if it cannot be read.
std::vector<fs::path> inputs(const fs::path& p) {
  std::vector<fs::path> out;
  if (fs::is_directory(p)) {
    for (const auto& e : fs::recursive_directory_iterator(p))
      if (e.is_regular_file()) out.push_back(e.path());
    std::sort(out.begin(), out.end());
  } else {
    out.push_back(p);
  }
  return out;
}

// Returns how many files ran; an unreadable file ends the process with status 2.
std::size_t replay(const Named& t, const std::vector<fs::path>& files) {
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", f.c_str());
      std::exit(2);
    }
    // Copied into a buffer of its own size, so reads past the end are caught.
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
    // Named before the run, so if an input ends the process the last line on standard error shows
    // which one.
    std::fprintf(stderr, "%s: %s\n", t.name, f.c_str());
    t.run(buffer.data(), buffer.size());
  }
  return files.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    const fs::path root = argv[1];
    std::size_t total = 0;
    for (const Named& t : kTargets) {
      const fs::path dir = root / t.name;
      // A missing or empty folder fails the whole replay with status 1 rather than passing a
      // target that never ran.
      if (!fs::is_directory(dir) || fs::is_empty(dir)) {
        std::fprintf(stderr, "no inputs for %s in %s\n", t.name, dir.c_str());
        return 1;
      }
      const std::size_t n = replay(t, inputs(dir));
      std::printf("%-9s %zu inputs\n", t.name, n);
      total += n;
    }
    std::printf("replayed %zu inputs, all passed\n", total);
    return 0;
  }
  if (argc >= 3) {
    for (const Named& t : kTargets) {
      // An unknown TARGET matches no entry and falls through to the usage line, status 2.
      if (std::strcmp(t.name, argv[1]) != 0) continue;
      std::size_t n = 0;
      for (int i = 2; i < argc; ++i) n += replay(t, inputs(argv[i]));
      std::printf("replayed %zu inputs, all passed\n", n);
      return 0;
    }
  }
  std::fprintf(stderr, "usage: fuzz_replay CORPUS_ROOT | fuzz_replay TARGET FILE|FOLDER...\n");
  return 2;
}
