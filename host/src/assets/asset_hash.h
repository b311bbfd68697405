// The hash shared by the build-time embedder and the run-time lookup. Both
// sides must compute exactly the same value, so it lives in one header.
#pragma once

#include <cstdint>
#include <string_view>

namespace falavia::assets {

// FNV-1a over the key, seeded, then a 64-bit finaliser so that the bucket and
// the two slot components drawn from different bit ranges are independent.
constexpr std::uint64_t asset_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Hash-and-displace: the hash picks a bucket; the bucket's displacement pair
// (d0, d1) places each of its keys at (f1 + d0 * f2 + d1) mod slots.
struct HashParts {
  std::uint32_t bucket;
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr HashParts split_hash(std::uint64_t h, std::uint32_t buckets, std::uint32_t slots) {
  return HashParts{static_cast<std::uint32_t>(h % buckets),
                   static_cast<std::uint32_t>((h >> 20) % slots),
                   static_cast<std::uint32_t>((h >> 42) % slots)};
}

constexpr std::uint32_t place(const HashParts& p, std::uint32_t d0, std::uint32_t d1,
                              std::uint32_t slots) {
  return static_cast<std::uint32_t>(
      (p.f1 + static_cast<std::uint64_t>(d0) * p.f2 + d1) % slots);
}

// How an asset's bytes are kept in the blob.
enum class Coding : std::uint32_t {
  brotli = 0,  // compressed
  plain = 1,   // as they are: Brotli could not shrink them (fonts, recordings)
};

// Layout of the generated table, shared by the embedder and the lookup.
struct TableEntry {
  std::uint32_t key_offset;   // into the key text
  std::uint32_t key_length;
  std::uint64_t data_offset;  // into the blob
  std::uint32_t data_length;  // stored bytes
  std::uint32_t raw_length;   // bytes as served
  Coding coding;
};

struct Displacement {
  std::uint32_t d0;
  std::uint32_t d1;
};

}  // namespace falavia::assets
