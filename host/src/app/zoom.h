// How large the page is drawn: the zoom steps Ctrl+Plus, Ctrl+Minus and
// Ctrl+0 walk, where a learner's first zoom comes from (the desktop's text
// scaling), and the learner's choice kept across restarts.
//
//   double start = app::stored_zoom(dir).value_or(app::desktop_zoom(dpi));
//   double bigger = app::zoom_in(start);       // the next step up, at most 2.0
//   app::store_zoom(dir, bigger);              // survives a restart
//   app::forget_zoom(dir);                     // Ctrl+0: the desktop's size again
//
// Zoom levels are factors (1.0 = 100 %), always within [kMinZoom, kMaxZoom].
// Storing is best effort: a zoom that cannot be written is simply not kept.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace falavia::app {

inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 2.0;
// The steps a browser's learner knows, from 50 % to 200 %.
inline constexpr std::array<double, 11> kZoomSteps = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0,
                                                      1.1, 1.25, 1.5, 1.75, 2.0};
// The file in the data folder that keeps the learner's zoom.
inline constexpr const char* kZoomFile = "zoom";

double clamp_zoom(double zoom);
// The next step above / below `current` (which need not be a step itself).
double zoom_in(double current);
double zoom_out(double current);

// The desktop's text scaling as a zoom: the resolution its text is drawn at
// (dots per inch, 96 being 100 %); 1.0 when the desktop gives none (<= 0).
double desktop_zoom(double dpi);

// The zoom stored in `dir`, when one is stored and readable as a number.
std::optional<double> stored_zoom(const std::filesystem::path& dir);
// Reads a stored zoom's text: a decimal factor, clamped; nothing otherwise.
std::optional<double> parse_zoom(std::string_view text);
Result<void> store_zoom(const std::filesystem::path& dir, double zoom);
void forget_zoom(const std::filesystem::path& dir);

}  // namespace falavia::app
