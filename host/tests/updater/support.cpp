/*
 * Test fixtures for the updater tests. TempDir makes a unique folder under the system temp
 * directory and deletes it, with everything inside, when destroyed. Server::get starts one python3
 * server process per test process inside its own TempDir, and both sides share state through files
 * there: the script writes port, plain_port and requests.jsonl, and the route methods write one
 * JSON file per path under routes/. run_quietly spawns external tools such as minisign for keys
 * and signatures, and the archive builders return gzip-compressed tar bytes held in a string.
 */
#include "support.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "updater/install.h"
#include "updater/minisign.h"

// Passed to posix_spawnp so each child inherits this process's environment, after the Server
// constructor has removed the proxy variables.
extern char** environ;

namespace falavia::updater::testing {

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so once it succeeds the writable buffer holds
  // the created folder's name.
  std::string templ = (fs::temp_directory_path() / "falavia-updater-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_directory follows links, so symlinks are excluded to keep permissions from changing a
    // target outside the tree; errors land in ec and are ignored so the destructor never throws.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The iterator never yields the root itself, so the root's permissions are widened separately
  // before remove_all.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

// A file that cannot be opened inserts nothing, so the result is an empty string rather than an
// exception.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

Server& Server::get() {
  // A function-local static: built on the first call, shared by every test in the process and torn
  // down at exit.
  static Server server;
  return server;
}

Server::Server() {
  // The tests talk to 127.0.0.1 directly, whatever proxy the machine sets.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                           "NO_PROXY"}) {
    // unsetenv changes this process's environment, so the code under test and every child spawned
    // later see no proxy.
    unsetenv(name);
  }
  std::vector<std::string> argv = {"python3", FALAVIA_TEST_SERVER_SCRIPT, dir_.path.string()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for python3; a nonzero result means the child was not created.
  if (posix_spawnp(&pid, "python3", nullptr, nullptr, args.data(), environ) != 0) {
    throw std::runtime_error("cannot start the test server");
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 20 ms for up to 20 s; WNOHANG reaps a child that has already exited, so a crashed
  // script fails at once instead of at the deadline.
  while (!fs::exists(dir_.path / "port")) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) throw std::runtime_error("the test server ended early");
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the test server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  port_ = std::stoi(read_file(dir_.path / "port"));
  // This is read only after port exists, so the script must have written plain_port by then; an
  // empty file makes stoi throw std::invalid_argument.
  plain_port_ = std::stoi(read_file(dir_.path / "plain_port"));
}

Server::~Server() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // The blocking wait ensures the process is gone before dir_, a member destroyed after this
    // body, removes its folder.
    waitpid(pid_, nullptr, 0);
  }
}

std::string Server::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string Server::plain_origin() const { return "http://127.0.0.1:" + std::to_string(plain_port_); }

std::string Server::ca_file() const { return (dir_.path / "ca.pem").string(); }

// Flattens a URL path into one file name: leading slashes are dropped and each remaining '/'
// becomes "__". For "/a/b/c", the first '/' at 1 gives "a__b/c", the search resumes at 3, past the
// two inserted underscores, and the '/' at 4 gives "a__b__c".
static std::string route_name(const std::string& path) {
  std::string name = path;
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  for (std::size_t p = name.find('/'); p != std::string::npos; p = name.find('/', p + 2)) name.replace(p, 1, "__");
  return name;
}

void Server::route(const std::string& path, int status, std::string_view body, nlohmann::json headers,
                   bool omit_length, double delay_seconds) {
  nlohmann::json r = {{"status", status},
                      {"body", std::string(body)},
                      {"omit_length", omit_length},
                      {"delay", delay_seconds}};
  // A defaulted headers argument is a null json, so the key is left out rather than written as
  // null.
  if (!headers.is_null()) r["headers"] = headers;
  // dump() throws on strings that are not valid UTF-8, so body must be text; route_file hands the
  // server a file path instead of the bytes. Writing the same path again replaces its route.
  write_file(dir_.path / "routes" / (route_name(path) + ".json"), r.dump());
}

void Server::route_json(const std::string& path, const nlohmann::json& route) {
  write_file(dir_.path / "routes" / (route_name(path) + ".json"), route.dump());
}

void Server::route_file(const std::string& path, const fs::path& body_file, bool omit_length) {
  // The status is always 200 here; other statuses need route or route_json.
  nlohmann::json r = {{"status", 200}, {"body_file", body_file.string()}, {"omit_length", omit_length}};
  write_file(dir_.path / "routes" / (route_name(path) + ".json"), r.dump());
}

std::vector<nlohmann::json> Server::requests(const std::string& path) const {
  std::vector<nlohmann::json> out;
  // A missing log file gives an empty result; each line is one JSON object, and json::parse throws
  // on a line that is not.
  std::ifstream in(dir_.path / "requests.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line);
    auto p = j["path"].get<std::string>();
    // The query string is cut before comparing, so a request for "/latest.json?x=1" counts for
    // "/latest.json".
    if (p.substr(0, p.find('?')) == path) out.push_back(j);
  }
  return out;
}

// Runs a tool with its output discarded; the exit status.
int run_quietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawnp takes char* const*; the strings in argv stay alive until it returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes to /dev/null in the child; standard error is inherited unchanged.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Returns 127 when no process could be started, the same code a shell uses for a missing
  // command.
  if (rc != 0) return 127;
  int status = 0;
  waitpid(pid, &status, 0);
  // 128 stands for any end other than a normal exit, such as a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Encodes the whole .pub file, its untrusted comment line included.
std::string KeyPair::pubkey_base64() const { return encode_base64(read_file(public_file)); }

KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  // -G makes a key pair, -W stores the secret key without a password so no prompt blocks, and -f
  // overwrites files of the same name.
  int rc = run_quietly({"minisign", "-G", "-W", "-f", "-p", k.public_file.string(), "-s",
                           k.secret_file.string()});
  // Also reached when minisign is not installed, since run_quietly then returns 127.
  if (rc != 0) throw std::runtime_error("minisign -G failed");
  return k;
}

std::string release_comment(const std::string& version, const std::string& target) {
  // Joins version and target with spaces and appends a fixed timestamp; for example, ("1.0.6")
  // gives "falavia 1.0.6 x86_64-unknown-linux-gnu" followed by that timestamp.
  return "falavia " + version + " " + target + " 2026-12-01T00:00:00Z";
}

std::string sign(const KeyPair& key, const fs::path& file, bool legacy, const std::string& trusted_comment) {
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S", "-s", key.secret_file.string(), "-m", file.string(),
                                   "-x", sig.string(), "-t", trusted_comment};
  // -l asks minisign for the legacy signature over the file itself rather than over its hash.
  if (legacy) argv.push_back("-l");
  if (run_quietly(argv) != 0) throw std::runtime_error("minisign -S failed");
  return read_file(sig);
}

namespace {
// libarchive's write callback: out is the string given to archive_write_open, and returning size
// reports every byte as taken.
la_ssize_t append_to_string(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}
}  // namespace

std::string make_archive(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // One byte per last block means no padding after the gzip stream, so the string ends where the
  // compressed data does.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, append_to_string, nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The header size must match the bytes written below: zeros when set, else the content's
        // length.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.zeros ? e.zeros : e.content_or_target.size()));
        break;
      case Entry::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content_or_target.c_str());
        break;
      case Entry::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content_or_target.c_str());
        break;
      case Entry::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdevmajor(entry, 1);
        archive_entry_set_rdevminor(entry, 3);
        break;
      case Entry::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    // Only File entries get data; Dir, Symlink, Hardlink, CharDevice and Fifo entries are headers
    // alone.
    if (e.kind == Entry::File && e.zeros) {
      // Zeros are written in 1 MiB pieces; for example, zeros = 3,500,000 writes 1,048,576 bytes
      // three times, then 354,272.
      const std::string block(1 << 20, '\0');
      for (std::size_t left = e.zeros; left > 0;) {
        std::size_t n = std::min(left, block.size());
        archive_write_data(a, block.data(), n);
        left -= n;
      }
    } else if (e.kind == Entry::File) {
      archive_write_data(a, e.content_or_target.data(), e.content_or_target.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

namespace {
// A ustar header block.
std::string tar_header(const std::string& name, char type, std::size_t size, const std::string& link, int mode) {
  // The 512-byte block starts as zeros; put copies at most room bytes of value, so a longer name
  // or link is cut off silently and unused field bytes stay zero.
  std::string h(512, '\0');
  const auto put = [&h](std::size_t at, std::size_t room, const std::string& value) {
    h.replace(at, std::min(value.size(), room), value.substr(0, room));
  };
  char field[32];
  put(0, 100, name);
  // Seven octal digits; snprintf's trailing NUL is not copied, because the block already holds a
  // zero there.
  std::snprintf(field, sizeof field, "%07o", mode);
  put(100, 8, field);
  put(108, 8, "0000000");
  put(116, 8, "0000000");
  std::snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(size));
  put(124, 12, field);
  put(136, 12, "00000000000");
  h[156] = type;
  put(157, 100, link);
  // Built with an explicit length so the NUL after ustar is part of the six-byte magic.
  put(257, 6, std::string("ustar\0", 6));
  put(263, 2, "00");
  // The checksum is the byte sum taken with its own field set to eight spaces; it is then written
  // as six octal digits, with a NUL at 154 and the space left at 155.
  std::fill(h.begin() + 148, h.begin() + 156, ' ');
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(field, sizeof field, "%06o", sum);
  put(148, 6, field);
  h[154] = '\0';
  return h;
}

// Pads to the next 512-byte boundary: 1030 bytes get 506 zeros to reach 1536, and a multiple of
// 512 gets none thanks to the outer % 512.
void pad_block(std::string& out) { out.append((512 - out.size() % 512) % 512, '\0'); }
}  // namespace

std::string make_archive_by_hand(const std::vector<Entry>& entries) {
  std::string tar;
  for (const auto& e : entries) {
    if (e.kind == Entry::Hardlink) {
      // Behind a pax header a reader takes a hard link's size at its word.
      const std::string record = "16 comment=data\n";
      tar += tar_header("PaxHeader", 'x', record.size(), "", 0644) + record;
      pad_block(tar);
      tar += tar_header(e.path, '1', e.zeros, e.content_or_target, e.mode);
      // The data is that many 'z' bytes, not zeros, and follows a header whose link name is
      // content_or_target.
      tar.append(e.zeros, 'z');
    } else if (e.kind == Entry::Dir) {
      tar += tar_header(e.path, '5', 0, "", e.mode);
    } else {
      // Every kind other than Hardlink and Dir, Symlink and Fifo included, is written as a regular
      // file whose data is content_or_target; zeros is ignored here.
      tar += tar_header(e.path, '0', e.content_or_target.size(), "", e.mode) + e.content_or_target;
    }
    pad_block(tar);
  }
  // Two zero blocks close the archive.
  tar.append(1024, '\0');
  // Compressed as a package is: libarchive's raw format writes the bytes as they are.
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, append_to_string, nullptr);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  // The raw format takes the bytes of a single entry, so the header only needs the length.
  archive_entry_set_size(entry, static_cast<la_int64_t>(tar.size()));
  archive_write_header(a, entry);
  archive_write_data(a, tar.data(), tar.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Keys are paths relative to dir. Each value holds the numeric file type, the permission bits,
// then a regular file's content or a link's "-> target"; directories stop after the mode. An
// iteration error ends the walk silently, so a missing dir gives an empty map.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto rel = it->path().lexically_relative(dir).string();
    // symlink_status reports the link itself, and the iterator does not descend through linked
    // folders.
    const auto st = fs::symlink_status(it->path());
    std::string what = std::to_string(static_cast<int>(st.type())) + " " +
                       std::to_string(static_cast<unsigned>(st.permissions())) + " ";
    if (fs::is_symlink(st)) {
      what += "-> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(st)) {
      what += read_file(it->path());
    }
    out[rel] = std::move(what);
  }
  return out;
}

}  // namespace falavia::updater::testing
