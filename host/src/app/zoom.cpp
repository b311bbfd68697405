/*
 * Walks the fixed zoom steps, turns a desktop resolution or stored text into a factor, and keeps
 * the learner's zoom in a small file in the data folder. Every factor returned lies within
 * [kMinZoom, kMaxZoom].
 */
#include "app/zoom.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "base/replace_file.h"

namespace falavia::app {
namespace {

// Steps are compared with room for the rounding of stored and computed factors.
constexpr double kSlack = 0.005;

}  // namespace

double clamp_zoom(double zoom) {
  if (!std::isfinite(zoom)) return 1.0;
  return std::clamp(zoom, kMinZoom, kMaxZoom);
}

double zoom_in(double current) {
  // From 1.0 the first step above 1.005 is 1.1; from 1.003 it is also 1.1; from 2.0 none is above,
  // so 2.0 comes back.
  for (const double step : kZoomSteps)
    if (step > current + kSlack) return step;
  return kMaxZoom;
}

double zoom_out(double current) {
  // From 0.67 the first step below 0.665 is 0.5; from 0.5 none is, giving kMinZoom.
  for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it)
    if (*it < current - kSlack) return *it;
  return kMinZoom;
}

double desktop_zoom(double dpi) {
  // Written as !(dpi > 0) so a NaN also gives 1.0; 144 dpi gives 1.5, and 240 dpi clamps from 2.5
  // to 2.0.
  if (!(dpi > 0)) return 1.0;
  return clamp_zoom(dpi / 96.0);
}

std::optional<double> parse_zoom(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no leading whitespace, hence the trimming; trailing text, "inf", "nan", zero
  // and negatives are refused, and "3" reads but clamps to 2.0.
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) || value <= 0)
    return std::nullopt;
  return clamp_zoom(value);
}

std::optional<double> stored_zoom(const std::filesystem::path& dir) {
  std::ifstream in(dir / kZoomFile);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return parse_zoom(text.str());
}

// Replaced in one step, so a crash leaves the old value or the new.
Result<void> store_zoom(const std::filesystem::path& dir, double zoom) {
  std::error_code ec;
  // A folder that cannot be made is not reported here; the write that follows decides the result.
  std::filesystem::create_directories(dir, ec);
  std::ostringstream text;
  text << clamp_zoom(zoom) << '\n';
  if (auto r = replace_file(dir / kZoomFile, text.str()); !r) return fail(r.error());
  return {};
}

void forget_zoom(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove(dir / kZoomFile, ec);
}

}  // namespace falavia::app
