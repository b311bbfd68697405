// Unpacking a package into a folder (unpack in install.h): every entry's
// name, type, size and link target checked before it reaches the disk, and
// the links checked together once all are in place.
#include "updater/install_parts.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/os_error.h"

namespace falavia::updater {
using namespace detail;
namespace {

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The entry's path inside the bundle (first component dropped), or an error
// when it could leave the unpack folder. An empty result is the top folder.
Result<std::vector<std::string>> inner_path(const char* raw) {
  if (raw == nullptr) return fail("Unsafe entry in update package: an entry has no readable name");
  std::string_view path(raw);
  if (path.starts_with('/')) return fail("Unsafe entry in update package: `" + std::string(path) + "` is absolute");
  auto parts = components(path);
  for (const auto& p : parts) {
    if (p == "..") return fail("Unsafe entry in update package: `" + std::string(path) + "` leaves the bundle");
  }
  if (!parts.empty()) parts.erase(parts.begin());
  return parts;
}

fs::path join(const fs::path& root, const std::vector<std::string>& parts) {
  fs::path p = root;
  for (const auto& part : parts) p /= part;
  return p;
}

// A symbolic link's target, read from the folder that holds the link, must
// stay inside the bundle.
bool link_stays_inside(const std::vector<std::string>& link_path, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  long depth = static_cast<long>(link_path.size()) - 1;
  for (const auto& part : components(target)) {
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return false;
  }
  return true;
}

// Each link is checked as it arrives, but links can still lead out together:
// "y" -> "d/x/.." once "d/x" -> "..", or a hard link that gives a link another
// folder. So once all entries are in place, every link is resolved for real.
std::optional<fs::path> link_leading_out(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code link_ec;
    if (!it->is_symlink(link_ec)) continue;
    const fs::path target = fs::read_symlink(it->path(), link_ec);
    if (link_ec) continue;
    const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, link_ec);
    if (link_ec) continue;  // a loop of links leads nowhere
    if (std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end()).first != root.end()) {
      return it->path();
    }
  }
  return std::nullopt;
}

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

Result<void> archive_failure(archive* a, const char* what) {
  const char* reason = archive_error_string(a);
  return fail(std::string("Failed to unpack the update package (") + what + "): " + (reason ? reason : "unknown error"));
}

const char* type_name(unsigned type) {
  switch (type) {
    case AE_IFCHR: return "a character device";
    case AE_IFBLK: return "a block device";
    case AE_IFIFO: return "a FIFO";
    case AE_IFSOCK: return "a socket";
    default: return "of an unknown type";
  }
}


}  // namespace

Result<void> unpack(std::string_view bytes, const fs::path& dest, const UnpackLimits& limits,
                    const std::function<void(std::string_view)>& at_step) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail("Failed to unpack the update package: out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // No "..", and nothing written through a symbolic link. Absolute paths are
  // refused per entry below: the names handed to libarchive are absolute by
  // design (under the unpack folder), so its no-absolute-paths flag cannot be set.
  // Owners are not restored: run as root, the tree belongs to root.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  archive_write_disk_set_standard_lookup(out.get());
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return archive_failure(in.get(), "open");
  }

  std::error_code ec;
  const fs::path root = fs::canonical(dest, ec);
  if (ec) return fail("Failed to unpack the update package: " + os_error_text(ec));

  std::uint64_t entries = 0;
  std::uint64_t total = 0;
  auto too_big = [&] {
    return fail("Failed to unpack the update package: it unpacks to more than " +
                std::to_string(limits.max_bytes >> 20) + " MiB");
  };
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return archive_failure(in.get(), "read");
    if (++entries > limits.max_entries) {
      return fail("Failed to unpack the update package: it holds more than " + std::to_string(limits.max_entries) +
                  " entries");
    }

    const char* name = archive_entry_pathname(entry);
    auto parts = inner_path(name);
    if (!parts) return fail(parts.error());
    const char* hardlink = archive_entry_hardlink(entry);
    const unsigned type = archive_entry_filetype(entry);
    // Devices, FIFOs and sockets have no place in an app (and would be made as root).
    if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return fail("Unsafe entry in update package: `" + std::string(name) + "` is " + type_name(type) +
                  ", not a file, folder or link");
    }
    if (parts->empty()) continue;  // the package's top folder is the unpack folder itself

    const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (declared < 0) return too_big();
    // A hard link's data is written into the file it names: it counts too.
    if (hardlink || type == AE_IFREG) {
      total += static_cast<std::uint64_t>(declared);
      if (total > limits.max_bytes) return too_big();
    }

    if (hardlink) {
      auto target = inner_path(hardlink);
      if (!target) return fail(target.error());
      if (target->empty()) return fail("Unsafe entry in update package: `" + std::string(hardlink) + "` is not a file");
      archive_entry_set_hardlink(entry, join(root, *target).c_str());
    }
    if (const char* link = archive_entry_symlink(entry)) {
      if (!link_stays_inside(*parts, link)) {
        return fail("Unsafe entry in update package: the link `" + std::string(name) + "` points outside the bundle");
      }
    }
    // No set-user-id or set-group-id bits, nothing writable by others; the
    // owner can always read files and enter and change folders, so a later
    // update can remove them.
    const auto perm = archive_entry_perm(entry) & 0755;
    archive_entry_set_perm(entry, type == AE_IFDIR ? (perm | 0700) : (perm | 0400));
    archive_entry_set_pathname(entry, join(root, *parts).c_str());

    if (at_step) at_step("entry");
    r = archive_write_header(out.get(), entry);
    if (r < ARCHIVE_WARN) return archive_failure(out.get(), "write");
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (offset < 0 || static_cast<std::uint64_t>(offset) + size > static_cast<std::uint64_t>(declared)) {
          return too_big();
        }
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN) {
          return archive_failure(out.get(), "write");
        }
      }
      if (r != ARCHIVE_EOF) return archive_failure(in.get(), "read");
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return archive_failure(out.get(), "write");
  }
  if (auto out_link = link_leading_out(root)) {
    return fail("Unsafe entry in update package: the link `" + out_link->lexically_relative(root).string() +
                "` points outside the bundle");
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return archive_failure(out.get(), "write");
  return {};
}

}  // namespace falavia::updater
