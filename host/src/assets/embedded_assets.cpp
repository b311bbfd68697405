/*
 * Finds assets in a generated hash-and-displace table with a single probe and serves their bytes,
 * undoing Brotli where the entry says so. find confirms the key by comparison; load adds
 * decompression; all walks the slots directly.
 */
#include "assets/embedded_assets.h"

#include <brotli/decode.h>

#include <cstring>

namespace falavia::assets {

std::optional<StoredAsset> EmbeddedAssets::find(std::string_view key) const {
  const Table& t = *table_;
  if (t.entry_count == 0) return std::nullopt;
  const HashParts parts = split_hash(asset_hash(key, t.seed), t.bucket_count, t.slot_count);
  const Displacement& d = t.displacements[parts.bucket];
  const TableEntry& e = t.entries[place(parts, d.d0, d.d1, t.slot_count)];
  // Any key, present or not, maps to one slot, so only this comparison tells a stored asset from
  // another key that hashed onto it.
  if (e.key_length != key.size() || std::memcmp(t.keys + e.key_offset, key.data(), key.size()) != 0)
    return std::nullopt;
  return StoredAsset{std::string_view(t.keys + e.key_offset, e.key_length),
                     std::span<const std::uint8_t>(t.blob + e.data_offset, e.data_length),
                     e.raw_length, e.coding};
}

std::optional<std::string> EmbeddedAssets::load(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::nullopt;
  return decompress(*found);
}

std::vector<StoredAsset> EmbeddedAssets::all() const {
  std::vector<StoredAsset> out;
  const Table& t = *table_;
  // Results come in slot order, not key order.
  for (std::uint32_t i = 0; i < t.slot_count; ++i) {
    const TableEntry& e = t.entries[i];
    if (e.key_length == 0) continue;  // an unused slot; no asset has an empty key
    out.push_back({std::string_view(t.keys + e.key_offset, e.key_length),
                   std::span<const std::uint8_t>(t.blob + e.data_offset, e.data_length),
                   e.raw_length, e.coding});
  }
  return out;
}

std::size_t EmbeddedAssets::size() const { return table_->entry_count; }

std::optional<std::string> decompress(const StoredAsset& asset) {
  if (asset.coding == Coding::plain) {
    // A plain entry is kept as served, so its stored and served lengths must agree.
    if (asset.compressed.size() != asset.raw_length) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(asset.compressed.data()), asset.raw_length);
  }
  std::string out(asset.raw_length, '\0');
  std::size_t out_size = out.size();
  // A zero-length buffer must still be a valid pointer for the decoder.
  std::uint8_t empty = 0;
  auto* dst = out.empty() ? &empty : reinterpret_cast<std::uint8_t*>(out.data());
  // The decoder gets exactly raw_length bytes of room; output that would not fit, or that stops
  // short of raw_length, fails the load.
  if (BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &out_size, dst) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != asset.raw_length)
    return std::nullopt;
  return out;
}

}  // namespace falavia::assets
