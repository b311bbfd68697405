/*
 * Builds the fixed application description and checks it against the embedded data it points at,
 * throwing when the icon bytes are not exactly 32 x 32 RGBA or the asset set has no start page.
 */
#include "app/description.h"

#include <stdexcept>

#include "assets/embedded_assets.h"

extern "C" const std::uint8_t falavia_icon_rgba[];
extern "C" const std::uint8_t falavia_icon_rgba_end[];

namespace falavia::app {

AppDescription build_description() {
  AppDescription d;
  d.product_name = kProductName;
  d.version = kVersion;
  d.identifier = kIdentifier;
  d.origin = kOrigin;
  d.start_path = "/index.html";
  d.window = {kMainWindow, kProductName, 1200, 900, true};
  d.icon_size = 32;
  // The icon's length is the distance between the two linked symbols; 32 * 32 * 4 = 4096 bytes is
  // the only size accepted.
  d.icon_rgba = {falavia_icon_rgba, static_cast<std::size_t>(falavia_icon_rgba_end - falavia_icon_rgba)};
  if (d.icon_rgba.size() != static_cast<std::size_t>(d.icon_size * d.icon_size * 4))
    throw std::runtime_error("window icon is not 32x32 RGBA");
  d.assets = &assets::embedded();
  if (d.assets->load(d.start_path) == std::nullopt)
    throw std::runtime_error("the start page is missing from the asset set");
  return d;
}

}  // namespace falavia::app
