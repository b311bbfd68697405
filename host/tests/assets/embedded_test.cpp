// The executable's own set: every file under frontend/ is served under its
// path with its exact bytes, and the lookup table is perfect.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "assets/embedded_assets.h"

namespace falavia::assets {
const EmbeddedAssets& fixture();
}

namespace {
namespace fs = std::filesystem;
using falavia::assets::EmbeddedAssets;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void expect_perfect(const EmbeddedAssets& set) {
  const auto all = set.all();
  ASSERT_EQ(all.size(), set.size());
  for (const auto& asset : all) {
    const auto found = set.find(asset.key);
    ASSERT_TRUE(found) << asset.key;
    EXPECT_EQ(found->key, asset.key);
    EXPECT_TRUE(falavia::assets::decompress(*found)) << asset.key;
  }
  EXPECT_FALSE(set.find("/no/such/asset"));
  EXPECT_FALSE(set.find(""));
}

TEST(EmbeddedSet, HoldsEveryFrontEndFileWithItsBytes) {
  const EmbeddedAssets& set = falavia::assets::embedded();
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(FALAVIA_FRONTEND_DIR)) {
    if (!e.is_regular_file()) continue;
    ++files;
    const std::string key = "/" + fs::relative(e.path(), FALAVIA_FRONTEND_DIR).generic_string();
    const auto bytes = set.load(key);
    ASSERT_TRUE(bytes) << key;
    if (key != "/index.html") {
      EXPECT_EQ(*bytes, slurp(e.path())) << key;
    }
  }
  EXPECT_GE(set.size(), files);  // plus generated files such as the style sheet
  expect_perfect(set);
}

// Compressed where Brotli shrinks a file, kept as it is where it cannot (the
// fonts, already compressed inside): served bytes are the same either way.
TEST(EmbeddedSet, CompressesOnlyWhatBrotliShrinks) {
  using falavia::assets::Coding;
  std::size_t plain = 0;
  for (const auto& asset : falavia::assets::embedded().all()) {
    if (asset.coding == Coding::plain) {
      ++plain;
      EXPECT_EQ(asset.compressed.size(), asset.raw_length) << asset.key;
    } else {
      EXPECT_LT(asset.compressed.size(), asset.raw_length - asset.raw_length / 32) << asset.key;
    }
  }
  EXPECT_GE(plain, 4u);
  const auto coding_of = [](std::string_view key) {
    const auto found = falavia::assets::embedded().find(key);
    return found ? found->coding : static_cast<Coding>(99);
  };
  EXPECT_EQ(coding_of("/fonts/Inter18pt-Regular.woff2"), Coding::plain);
  EXPECT_EQ(coding_of("/scss/main.css"), Coding::brotli);
  EXPECT_EQ(coding_of("/data/flashcards/index.json"), Coding::brotli);
}

TEST(EmbeddedSet, IndexCarriesTheVendorOrigin) {
  const auto index = falavia::assets::embedded().load("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->find("@FALAVIA_VENDOR_ORIGIN@"), std::string::npos);
  EXPECT_NE(index->find(std::string("content=\"") + FALAVIA_VENDOR_ORIGIN + "\""), std::string::npos);
}

// The page's head names the shipped deck index's files, in its order, so the
// page can ask for them together with the index.
TEST(EmbeddedSet, IndexNamesTheShippedDeckFiles) {
  const auto page = falavia::assets::embedded().load("/index.html");
  const auto deck_index = falavia::assets::embedded().load("/data/flashcards/index.json");
  ASSERT_TRUE(page && deck_index);
  const auto decks = nlohmann::json::parse(*deck_index);
  std::string files;
  for (const auto& entry : decks["decks"])
    files += (files.empty() ? "" : " ") + entry["file"].get<std::string>();
  ASSERT_FALSE(files.empty());
  EXPECT_NE(page->find("<meta name=\"falavia-deck-files\" content=\"" + files + "\">"), std::string::npos);
}

TEST(FixtureSet, KeysAreComposedAndLookupIsPerfect) {
  const EmbeddedAssets& set = falavia::assets::fixture();
  EXPECT_TRUE(set.find("/data/audio/voc\xC3\xAA_a\xC3\xA7\xC3\xBA" "car.mp3"));  // NFC
  EXPECT_FALSE(set.find("/data/audio/voce\xCC\x82_ac\xCC\xA7u\xCC\x81" "car.mp3"));  // NFD
  EXPECT_EQ(set.size(), 20u);
  expect_perfect(set);
}

}  // namespace
