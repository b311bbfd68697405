// The asset set linked into the executable: files, Brotli-compressed where
// that shrinks them, looked up through a perfect-hash table generated at
// build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_hash.h"

namespace falavia::assets {

// Any source of assets by key ("/" + path). The request resolver only needs
// this, so tests can hand it a small in-memory set.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The decompressed bytes of the asset named `key`, or nothing.
  virtual std::optional<std::string> load(std::string_view key) const = 0;
};

// An asset as stored.
struct StoredAsset {
  std::string_view key;
  std::span<const std::uint8_t> compressed;  // the stored bytes, whatever the coding
  std::size_t raw_length;
  Coding coding = Coding::brotli;
};

// The view over a generated table; the executable's own set is `embedded()`.
class EmbeddedAssets final : public AssetSource {
 public:
  struct Table;
  explicit EmbeddedAssets(const Table& table) : table_(&table) {}

  // One hash, one key comparison.
  std::optional<StoredAsset> find(std::string_view key) const;
  std::optional<std::string> load(std::string_view key) const override;
  std::vector<StoredAsset> all() const;
  std::size_t size() const;

 private:
  const Table* table_;
};

struct EmbeddedAssets::Table {
  std::uint64_t seed;
  std::uint32_t bucket_count;
  std::uint32_t slot_count;
  const Displacement* displacements;  // bucket_count entries
  const TableEntry* entries;         // slot_count entries
  const char* keys;
  const std::uint8_t* blob;
  std::uint32_t entry_count;
};

// The set built from frontend/ into this executable.
const EmbeddedAssets& embedded();

// The bytes of one stored asset as served (decompressed, or copied when kept
// plain); nothing if compressed bytes are damaged.
std::optional<std::string> decompress(const StoredAsset& asset);

}  // namespace falavia::assets
