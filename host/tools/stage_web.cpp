// Build-time tool: lays out the front end as a static web site. The same
// files as the embedded asset set (without the style sheet's sources), the
// shell page filled in as the desktop build fills it (page_tokens.h) and
// marked as the web build, plus the site's own files from --web: the web app
// manifest and the offline worker.
//
//   stage_web --root DIR --web DIR [--extra KEY=FILE]... [--vendor-origin ORIGIN]
//             --version VERSION --out DIR
//
// The worker's cache is named by the version and a hash of every other file,
// and lists every file to keep: any change to the site gives a new worker,
// which replaces the old cache whole. The site is written beside --out and
// then put in its place, so a failed run leaves the last site as it was.
#include <glib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/asset_hash.h"
#include "page_tokens.h"

namespace fs = std::filesystem;
using falavia::assets::asset_hash;

namespace {

constexpr std::string_view kWorkerKey = "/sw.js";
constexpr std::string_view kCacheToken = "@FALAVIA_CACHE_NAME@";
constexpr std::string_view kFilesToken = "@FALAVIA_CACHE_FILES@";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string nfc(const std::string& s) {
  gchar* n = g_utf8_normalize(s.c_str(), static_cast<gssize>(s.size()), G_NORMALIZE_NFC);
  if (n == nullptr) throw std::runtime_error("file name is not valid UTF-8: " + s);
  std::string out(n);
  g_free(n);
  return out;
}

// Files a browser never asks for: the style sheet's sources (the compiled
// sheet comes in as an extra) and notes for developers.
bool shipped(const std::string& key) {
  return !(key.ends_with(".scss") || key.ends_with("/README.md"));
}

void add_tree(std::map<std::string, std::string>& files, const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string key = "/" + nfc(fs::relative(entry.path(), root).generic_string());
    if (shipped(key)) files[key] = read_file(entry.path());
  }
}

std::string escape_attribute(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// What only the web build's page carries: the marks the page reads to know
// it is the web build and which version it is, the icons, the manifest, and
// the script that reads the marks and starts the offline worker.
std::string web_head(const std::string& version) {
  return "<meta name=\"falavia-build\" content=\"web\">\n"
         "<meta name=\"falavia-version\" content=\"" + escape_attribute(version) + "\">\n"
         "<meta name=\"theme-color\" content=\"#121212\">\n"
         "<link rel=\"icon\" href=\"favicon.svg\" type=\"image/svg+xml\">\n"
         "<link rel=\"apple-touch-icon\" href=\"icons/apple-touch-icon.png\">\n"
         "<link rel=\"manifest\" href=\"manifest.webmanifest\">\n"
         "<script src=\"js/web-build.js\"></script>\n";
}

// A JSON string literal of a site path, percent-encoded as a URL path (the
// recordings' names hold letters outside ASCII).
std::string url_literal(const std::string& key) {
  return "\"." + falavia::tools::percent_encoded(key, "/") + "\"";
}

// The version and 64 bits of content hash: enough to tell builds apart.
std::string cache_name(const std::string& version, const std::map<std::string, std::string>& files) {
  std::string all;
  for (const auto& [key, bytes] : files) {
    if (key == kWorkerKey) continue;
    all += key;
    all += '\0';
    all += std::to_string(bytes.size());
    all += '\0';
    all += bytes;
  }
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(asset_hash(all, 7)));
  std::string safe_version;
  for (const char c : version) safe_version += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
  return "falavia-" + safe_version + "-" + hash;
}

void fill_worker(std::string& worker, const std::string& name, const std::map<std::string, std::string>& files) {
  std::string list = "[\n  \"./\"";
  for (const auto& [key, bytes] : files) {
    if (key == kWorkerKey) continue;
    list += ",\n  " + url_literal(key);
  }
  list += "\n]";
  falavia::tools::replace_all(worker, kCacheToken, name);
  falavia::tools::replace_all(worker, kFilesToken, list);
}

// Only a folder this tool wrote (or none) may be replaced.
void check_replaceable(const fs::path& out) {
  if (!fs::exists(out)) return;
  if (fs::is_directory(out) && (fs::is_empty(out) || (fs::exists(out / "index.html") && fs::exists(out / "sw.js"))))
    return;
  throw std::runtime_error(out.string() + " exists and is not a web build; not replacing it");
}

}  // namespace

int main(int argc, char** argv) try {
  fs::path root, web, out;
  std::vector<std::pair<std::string, fs::path>> extras;
  std::string origin, version;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) throw std::runtime_error("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--root") root = value;
    else if (arg == "--web") web = value;
    else if (arg == "--out") out = value;
    else if (arg == "--vendor-origin") origin = value;
    else if (arg == "--version") version = value;
    else if (arg == "--extra") {
      const auto eq = value.find('=');
      if (eq == std::string::npos) throw std::runtime_error("--extra wants KEY=FILE");
      extras.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else throw std::runtime_error("unknown option " + arg);
  }
  if (root.empty() || web.empty() || out.empty() || version.empty())
    throw std::runtime_error("usage: stage_web --root DIR --web DIR --version V --out DIR");
  out = fs::absolute(out).lexically_normal();
  if (out.filename().empty()) out = out.parent_path();
  check_replaceable(out);

  std::map<std::string, std::string> files;  // sorted: the same input gives the same site
  add_tree(files, root);
  add_tree(files, web);
  for (const auto& [key, path] : extras) files[nfc(key)] = read_file(path);

  const auto page = files.find("/index.html");
  if (page == files.end()) throw std::runtime_error("no index.html under " + root.string());
  const auto index = files.find(std::string(falavia::tools::kDeckIndexKey));
  falavia::tools::fill_page(page->second, origin, index == files.end() ? nullptr : &index->second);
  const auto head_end = page->second.find("</head>");
  if (head_end == std::string::npos) throw std::runtime_error("index.html has no </head>");
  page->second.insert(head_end, web_head(version));

  const auto worker = files.find(std::string(kWorkerKey));
  if (worker == files.end()) throw std::runtime_error("no sw.js under " + web.string());
  const std::string name = cache_name(version, files);
  fill_worker(worker->second, name, files);

  const fs::path staging = out.string() + ".new";
  fs::remove_all(staging);
  std::size_t total = 0;
  for (const auto& [key, bytes] : files) {
    write_file(staging / fs::path(key.substr(1)), bytes);
    total += bytes.size();
  }
  fs::remove_all(out);
  fs::rename(staging, out);
  std::printf("stage_web: %zu files, %zu bytes, cache %s -> %s\n", files.size(), total, name.c_str(),
              out.c_str());
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "stage_web: %s\n", e.what());
  return 1;
}
