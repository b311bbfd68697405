// Build-time tool: packs the front-end folder (plus generated files) into one
// blob, each file Brotli-compressed where that pays, and writes the
// perfect-hash table that finds each file by its key, "/" + path in Unicode
// NFC.
//
// In /index.html it writes the build's values (page_tokens.h).
//
//   embed_assets --root DIR [--extra KEY=FILE]... [--vendor-origin ORIGIN]
//                [--quality Q] [--name FUNCTION] [--cache DIR] --blob OUT.bin --source OUT.cpp
//
// The generated source defines `const EmbeddedAssets& falavia::assets::FUNCTION()`
// (default `embedded`) over the blob symbol `falavia_assets_FUNCTION`.
#include <brotli/encode.h>
#include <glib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "assets/asset_hash.h"
#include "page_tokens.h"

namespace fs = std::filesystem;
using falavia::assets::asset_hash;
using falavia::assets::Coding;
using falavia::assets::Displacement;
using falavia::assets::HashParts;
using falavia::assets::place;
using falavia::assets::split_hash;
using falavia::tools::fill_page;
using falavia::tools::kDeckIndexKey;

namespace {

struct Asset {
  std::string key;
  std::string raw;
  std::string compressed;  // what goes into the blob
  Coding coding = Coding::brotli;
};

// Files that are compressed already (fonts, recordings) shrink by a few bytes
// in a hundred thousand, yet every request would pay for decompressing them:
// such files are kept as they are.
bool worth_compressing(const Asset& a) { return a.compressed.size() < a.raw.size() - a.raw.size() / 32; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Always rewritten, so the build sees the outputs as newer than their inputs.
void write_output(const fs::path& p, const std::string& bytes) {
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

std::string compress(const std::string& raw, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("compression failed");
  out.resize(size);
  return out;
}

// Compressing at the highest quality takes seconds for the recordings; a
// file whose bytes did not change reuses its earlier result.
std::string compress_cached(const std::string& raw, int quality, const fs::path& cache) {
  if (cache.empty()) return compress(raw, quality);
  char name[64];
  std::snprintf(name, sizeof name, "%016llx-%016llx-%zu-q%d.br",
                static_cast<unsigned long long>(asset_hash(raw, 1)),
                static_cast<unsigned long long>(asset_hash(raw, 2)), raw.size(), quality);
  const fs::path entry = cache / name;
  std::error_code ec;
  if (fs::exists(entry, ec)) return read_file(entry);
  std::string out = compress(raw, quality);
  fs::create_directories(cache, ec);
  const fs::path temp = entry.string() + ".tmp" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
  }
  fs::rename(temp, entry, ec);
  return out;
}

struct Table {
  std::uint64_t seed = 0;
  std::uint32_t buckets = 1, slots = 1;
  std::vector<Displacement> displacements;
  std::vector<int> slot_asset;  // asset index per slot, -1 when free
};

// Hash-and-displace: buckets are placed largest first; each gets the first
// displacement pair that sends all of its keys to free slots.
bool try_build(const std::vector<Asset>& assets, std::uint64_t seed, Table& t) {
  const auto n = static_cast<std::uint32_t>(assets.size());
  t.seed = seed;
  t.slots = std::max<std::uint32_t>(1, n);
  t.buckets = std::max<std::uint32_t>(1, (n + 3) / 4);
  t.displacements.assign(t.buckets, {0, 0});
  t.slot_asset.assign(t.slots, -1);
  std::vector<std::vector<std::pair<int, HashParts>>> buckets(t.buckets);
  for (std::uint32_t i = 0; i < n; ++i) {
    const HashParts p = split_hash(asset_hash(assets[i].key, seed), t.buckets, t.slots);
    buckets[p.bucket].push_back({static_cast<int>(i), p});
  }
  std::vector<std::uint32_t> order(t.buckets);
  for (std::uint32_t b = 0; b < t.buckets; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](auto a, auto b) { return buckets[a].size() > buckets[b].size(); });
  std::vector<std::uint32_t> used;
  for (std::uint32_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) break;
    bool placed = false;
    for (std::uint64_t k = 0; k < static_cast<std::uint64_t>(t.slots) * t.slots && !placed; ++k) {
      const auto d0 = static_cast<std::uint32_t>(k / t.slots);
      const auto d1 = static_cast<std::uint32_t>(k % t.slots);
      used.clear();
      bool ok = true;
      for (const auto& [index, parts] : members) {
        const std::uint32_t s = place(parts, d0, d1, t.slots);
        if (t.slot_asset[s] != -1 || std::find(used.begin(), used.end(), s) != used.end()) {
          ok = false;
          break;
        }
        used.push_back(s);
      }
      if (!ok) continue;
      for (std::size_t m = 0; m < members.size(); ++m) t.slot_asset[used[m]] = members[m].first;
      t.displacements[b] = {d0, d1};
      placed = true;
    }
    if (!placed) return false;
  }
  return true;
}

std::string c_string_literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string table_source(const std::vector<Asset>& assets, const Table& t,
                         const std::vector<std::uint64_t>& offsets, const std::string& name) {
  const std::string blob_symbol = "falavia_assets_" + name;
  std::ostringstream o;
  o << "// Generated by embed_assets; do not edit.\n"
       "#include \"assets/embedded_assets.h\"\n\n"
       "extern \"C\" const std::uint8_t " << blob_symbol << "[];\n\n"
       "namespace falavia::assets {\nnamespace {\n\n";
  std::string keys;
  std::vector<std::uint32_t> key_offsets;
  for (const Asset& a : assets) {
    key_offsets.push_back(static_cast<std::uint32_t>(keys.size()));
    keys += a.key;
  }
  o << "constexpr Displacement kDisplacements[] = {\n";
  for (const Displacement& d : t.displacements) o << "  {" << d.d0 << "u, " << d.d1 << "u},\n";
  o << "};\n\nconstexpr TableEntry kEntries[] = {\n";
  for (int index : t.slot_asset) {
    if (index < 0) {
      o << "  {0u, 0u, 0u, 0u, 0u, Coding::brotli},\n";
      continue;
    }
    const Asset& a = assets[static_cast<std::size_t>(index)];
    o << "  {" << key_offsets[static_cast<std::size_t>(index)] << "u, " << a.key.size() << "u, "
      << offsets[static_cast<std::size_t>(index)] << "u, " << a.compressed.size() << "u, "
      << a.raw.size() << "u, "
      << (a.coding == Coding::plain ? "Coding::plain" : "Coding::brotli") << "},  // "
      << c_string_literal(a.key).substr(1) << "\n";
  }
  o << "};\n\nconstexpr char kKeys[] =\n";
  for (std::size_t i = 0; i < keys.size() || i == 0; i += 64)
    o << "    " << c_string_literal(keys.substr(i, 64)) << "\n";
  o << "    ;\n\nconstexpr EmbeddedAssets::Table kTable{" << t.seed << "ull, " << t.buckets << "u, "
    << t.slots << "u, kDisplacements, kEntries, kKeys, " << blob_symbol << ", " << assets.size()
    << "u};\n\n}  // namespace\n\n"
       "const EmbeddedAssets& " << name << "() {\n"
       "  static const EmbeddedAssets set(kTable);\n"
       "  return set;\n}\n\n}  // namespace falavia::assets\n";
  return o.str();
}

}  // namespace

int main(int argc, char** argv) try {
  fs::path root, blob_path, source_path;
  std::vector<std::pair<std::string, fs::path>> extras;
  std::string origin;
  int quality = 11;
  std::string name = "embedded";
  fs::path cache;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) throw std::runtime_error("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--root") root = value;
    else if (arg == "--blob") blob_path = value;
    else if (arg == "--source") source_path = value;
    else if (arg == "--vendor-origin") origin = value;
    else if (arg == "--name") name = value;
    else if (arg == "--cache") cache = value;
    else if (arg == "--quality") quality = std::stoi(value);
    else if (arg == "--extra") {
      const auto eq = value.find('=');
      if (eq == std::string::npos) throw std::runtime_error("--extra wants KEY=FILE");
      extras.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else throw std::runtime_error("unknown option " + arg);
  }
  if (root.empty() || blob_path.empty() || source_path.empty())
    throw std::runtime_error("usage: embed_assets --root DIR --blob OUT --source OUT.cpp");

  const auto started = std::chrono::steady_clock::now();
  std::map<std::string, fs::path> files;  // sorted keys keep the output reproducible
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files["/" + nfc(fs::relative(entry.path(), root).generic_string())] = entry.path();
  }
  for (const auto& [key, path] : extras) files[nfc(key)] = path;

  std::vector<Asset> assets;
  for (const auto& [key, path] : files) assets.push_back(Asset{key, read_file(path), {}});
  const auto deck_index = std::find_if(assets.begin(), assets.end(),
                                       [](const Asset& a) { return a.key == kDeckIndexKey; });
  for (Asset& a : assets) {
    if (a.key == "/index.html") fill_page(a.raw, origin, deck_index == assets.end() ? nullptr : &deck_index->raw);
  }

  // Compress on every core; recordings dominate and are independent.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  std::exception_ptr failure;
  std::mutex failure_lock;
  const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  for (unsigned w = 0; w < threads; ++w)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < assets.size();) {
        try {
          Asset& a = assets[i];
          a.compressed = compress_cached(a.raw, quality, cache);
          if (!worth_compressing(a)) {
            a.compressed = a.raw;
            a.coding = Coding::plain;
          }
        } catch (...) {
          const std::lock_guard guard(failure_lock);
          failure = std::current_exception();
        }
      }
    });
  for (auto& w : workers) w.join();
  if (failure) std::rethrow_exception(failure);

  Table table;
  bool built = false;
  for (std::uint64_t seed = 1; seed < 1000 && !built; ++seed) built = try_build(assets, seed, table);
  if (!built) throw std::runtime_error("no perfect hash found");

  std::string blob;
  std::vector<std::uint64_t> offsets;
  std::size_t raw_total = 0, plain = 0;
  for (const Asset& a : assets) {
    offsets.push_back(blob.size());
    blob += a.compressed;
    raw_total += a.raw.size();
    if (a.coding == Coding::plain) ++plain;
  }
  write_output(blob_path, blob);
  write_output(source_path, table_source(assets, table, offsets, name));

  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("embed_assets: %zu files, %zu -> %zu bytes (brotli q%d, %zu kept plain) in %.2f s\n",
              assets.size(), raw_total, blob.size(), quality, plain, secs);
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "embed_assets: %s\n", e.what());
  return 1;
}
