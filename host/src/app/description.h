// The application description: the fixed, build-time record the host starts
// from (identity, version, the one window, the asset set). What the window
// may call is the command registry's: registering a command grants it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace falavia::assets {
class AssetSource;
}

namespace falavia::app {

inline constexpr const char* kProductName = "Falavia";
inline constexpr const char* kVersion = FALAVIA_VERSION;
inline constexpr const char* kIdentifier = "com.falavia.desktop";
inline constexpr const char* kVendorOrigin = FALAVIA_VENDOR_ORIGIN;
inline constexpr const char* kMainWindow = "main";

struct WindowDescription {
  std::string label;
  std::string title;
  int width;   // logical units, the size when not maximized
  int height;
  bool maximized;
  // 0xRRGGBB drawn before the page's first frame: the page's own starting
  // background (dark, as index.html is written), so a start shows no flash.
  std::uint32_t background = 0x121212;
};

struct AppDescription {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string origin;      // the application-private origin, e.g. "falavia://localhost"
  std::string start_path;  // "/index.html"
  WindowDescription window;
  std::span<const std::uint8_t> icon_rgba;  // 32 x 32, 4096 bytes
  int icon_size;
  const assets::AssetSource* assets;
};

// The scheme part of the application origin.
inline constexpr const char* kScheme = "falavia";
inline constexpr const char* kOrigin = "falavia://localhost";

// Builds the description; throws on an inconsistent build (e.g. a damaged
// icon), which start-up reports as a failed context.
AppDescription build_description();

}  // namespace falavia::app
