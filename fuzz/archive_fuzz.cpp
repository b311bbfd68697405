// Update packages through the install's unpack step, into a scratch folder
// that is wiped after every input. Whatever the archive holds, nothing may be
// written, linked or changed outside the unpack folder.
//
// Input: a gzip-compressed tar, taken as it is; or a plain tar, whose header
// checksums are set right first so that mutations reach the entries.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "updater/install.h"

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kSentinel = "left alone";

// Scratch layout:  <base>/run/sentinel   a file that must stay as it is
//                  <base>/run/dest/      the unpack folder
const fs::path& base_dir() {
  // Never destroyed: the exit handler below still needs it.
  static const fs::path* base = [] {
    std::error_code ec;
    std::string templ = (fs::temp_directory_path(ec) / "falavia-fuzz-archive-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(templ.data()) != nullptr, "cannot make a scratch folder in %s", templ.c_str());
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(base_dir(), ignored);
    });
    return new fs::path(fs::canonical(templ));
  }();
  return *base;
}

// Unpacked folders may be unreadable or unwritable by mode; open them up first.
void wipe(const fs::path& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(p.c_str(), 0700);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(p, ec)) wipe(e.path());
    rmdir(p.c_str());
  } else {
    unlink(p.c_str());
  }
}

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool inside(const fs::path& p, const fs::path& root) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

// Walks the unpacked tree without following links: every link resolves inside
// it, and no file shares its data with one outside it.
void check_tree(const fs::path& dest, bool unpacked) {
  std::map<std::pair<dev_t, ino_t>, std::pair<nlink_t, nlink_t>> links;  // seen here, total
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dest, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode) && unpacked) {
      // Resolved from the folder that holds it, dangling or not; a loop
      // cannot be followed anywhere.
      std::error_code loop;
      const fs::path resolved = fs::weakly_canonical(p.parent_path() / fs::read_symlink(p, loop), loop);
      if (!loop)
        FUZZ_CHECK(inside(resolved, dest), "link %s resolves to %s, outside the bundle", p.c_str(),
                   resolved.c_str());
    }
    if (S_ISREG(st.st_mode)) {
      auto& [seen, total] = links[{st.st_dev, st.st_ino}];
      ++seen;
      total = st.st_nlink;
    }
  }
  for (const auto& [inode, counts] : links)
    FUZZ_CHECK(counts.first == counts.second, "a file is linked from outside the unpack folder");
}

// Plain tar headers carry a checksum; set it so mutated headers are still read.
std::string fix_tar_checksums(std::string bytes) {
  for (std::size_t at = 0; at + 512 <= bytes.size(); at += 512) {
    char* h = bytes.data() + at;
    if (std::memcmp(h + 257, "ustar", 5) != 0) continue;
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(h[i]);
    std::snprintf(h + 148, 8, "%06o", sum);  // six digits, then NUL; the space stays
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string archive(reinterpret_cast<const char*>(data), size);
  if (!(size >= 2 && data[0] == 0x1F && data[1] == 0x8B)) archive = fix_tar_checksums(std::move(archive));

  const fs::path base = base_dir();
  const fs::path run = base / "run", dest = run / "dest", sentinel = run / "sentinel";
  wipe(run);
  fs::create_directories(dest);
  std::ofstream(sentinel, std::ios::binary) << kSentinel;

  const auto result = falavia::updater::unpack(archive, dest);
  if (!result) FUZZ_CHECK(!result.error().empty(), "a failure without a reason");
  static const bool verbose = std::getenv("FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "unpack: %s\n", result ? "ok" : result.error().c_str());

  FUZZ_CHECK(listing(base) == std::set<std::string>{"run"}, "something was written beside the scratch folder");
  FUZZ_CHECK((listing(run) == std::set<std::string>{"dest", "sentinel"}),
             "something was written beside the unpack folder");
  struct stat st;
  FUZZ_CHECK(lstat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode), "the unpack folder was replaced");
  FUZZ_CHECK(lstat(sentinel.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1,
             "the file beside the unpack folder was replaced or linked");
  FUZZ_CHECK(read_all(sentinel) == kSentinel, "the file beside the unpack folder changed");
  check_tree(dest, result.ok());

  wipe(run);
  return 0;
}
