// The contact sheet: every rendered frame scaled into one cell of a grid over a dark ground,
// on a checkerboard that shows what is transparent, its frame number under it.
#pragma once

#include <memory>
#include <string>

#include "host/pixels/cairo_image.h"
#include "hostapi/pf_world.h"

namespace tavro::host {

class ContactSheet {
 public:
  // The largest sheet made, in pixels a side (about a gigabyte at most).
  static constexpr int kMaxSide = 16384;

  // A sheet for `frames` frames of width x height pixels. Null with *error when the sheet
  // would be larger than kMaxSide a side, so that this is known before any frame renders.
  [[nodiscard]] static std::unique_ptr<ContactSheet> Create(size_t frames, int width, int height,
                                                            std::string* error);
  ContactSheet(const ContactSheet&) = delete;
  ContactSheet& operator=(const ContactSheet&) = delete;

  // A frame scaled to the size of a cell. Any thread, any number at once: the slow part of
  // adding a frame. Null with *error when the world cannot be read.
  [[nodiscard]] CairoSurface Cell(const PF_EffectWorld& frame, std::string* error) const;
  // Draws a cell made by Cell at place `index` (row by row), labelled "frame N". One call at
  // a time.
  void Place(size_t index, long long frame, cairo_surface_t* cell);
  // Writes the sheet as a PNG, whole or not at all. False with *error naming path.
  [[nodiscard]] bool Write(const std::string& path, std::string* error) const;

 private:
  ContactSheet() = default;

  static constexpr int kGap = 8;
  static constexpr int kLabel = 18;
  int columns_ = 1;
  int cell_w_ = 1, cell_h_ = 1;
  CairoSurface surface_;
};

}  // namespace tavro::host
