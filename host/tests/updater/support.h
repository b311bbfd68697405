// Shared fixtures of the updater tests: temporary folders, the local HTTPS
// server, minisign keys and signatures made with the minisign tool, archives.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace falavia::updater::testing {

namespace fs = std::filesystem;

struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path path;
};

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, std::string_view content);

// The HTTPS server on 127.0.0.1, started once per test process.
class Server {
 public:
  static Server& get();
  std::string origin() const;  // "https://127.0.0.1:PORT"
  // The same routes over plain http, on another port ("http://127.0.0.1:PORT").
  std::string plain_origin() const;
  std::string ca_file() const;
  // Serves `path` (no query) with a status, body and headers.
  void route(const std::string& path, int status, std::string_view body, nlohmann::json headers = {},
             bool omit_length = false, double delay_seconds = 0);
  // Any route description the server understands (see https_server.py).
  void route_json(const std::string& path, const nlohmann::json& route);
  void route_file(const std::string& path, const fs::path& body_file, bool omit_length = false);
  // Requests received for `path`, oldest first: {"path", "headers"}.
  std::vector<nlohmann::json> requests(const std::string& path) const;
  ~Server();

 private:
  Server();
  TempDir dir_;
  int pid_ = -1;
  int port_ = 0;
  int plain_port_ = 0;
};

// Runs a tool (no shell) with its standard output discarded; the exit status.
int run_quietly(const std::vector<std::string>& argv);

// A minisign key pair made with the minisign tool.
struct KeyPair {
  fs::path public_file;
  fs::path secret_file;
  std::string pubkey_base64() const;  // the setting's form
};
KeyPair make_key_pair(const fs::path& dir, const std::string& name);

// The trusted comment the release script signs a package with.
std::string release_comment(const std::string& version, const std::string& target = "x86_64-unknown-linux-gnu");

// Signs `file` with minisign; `legacy` makes an "Ed" signature, else "ED".
// Returns the .minisig text.
std::string sign(const KeyPair& key, const fs::path& file, bool legacy,
                 const std::string& trusted_comment = release_comment("1.0.6"));

// A gzip-compressed tar archive in memory.
struct Entry {
  enum Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo } kind = File;
  std::string path;
  std::string content_or_target;
  int mode = 0644;
  std::size_t zeros = 0;  // a File of this many zero bytes instead of its content
};
std::string make_archive(const std::vector<Entry>& entries);
// The same, with the tar headers written by hand: a Hardlink entry then
// carries `zeros` bytes of data behind a pax header, as some tar programs
// write it and libarchive reads it (its own writer never makes one).
std::string make_archive_by_hand(const std::vector<Entry>& entries);

// Every entry under `dir` (not following links): its type, mode and content
// or link target, for "byte-identical afterwards" checks.
std::map<std::string, std::string> snapshot(const fs::path& dir);

}  // namespace falavia::updater::testing
