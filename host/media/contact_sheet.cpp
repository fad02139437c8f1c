/*
 * Lays out a grid for a known number of frames and paints them into one Cairo surface that is then
 * written as a PNG. Create fixes the cell size, the column count and the surface, which the other
 * methods rely on. Cell only reads the cell size and draws on a surface of its own, while Place
 * draws on the shared one, so calls to Place must not overlap. Write comes after the last Place.
 */
#include "host/media/contact_sheet.h"

#include <algorithm>
#include <cmath>

#include "host/core/files.h"

namespace tavro::host {

std::unique_ptr<ContactSheet> ContactSheet::Create(size_t frames, int width, int height,
                                                   std::string* error) {
  std::unique_ptr<ContactSheet> sheet(new ContactSheet);
  // A grid as near to square as it gets: 10 frames give ceil(3.16) = 4 columns and (10 + 3) / 4 =
  // 3 rows.
  const size_t columns = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(frames))));
  const size_t rows = (frames + columns - 1) / std::max<size_t>(columns, 1);
  // Wide frames shrink to 240 pixels and small ones are not enlarged: 1920 x 1080 has scale 0.125
  // and a cell of 240 x 135.
  const double scale = std::min(1.0, 240.0 / std::max(width, 1));
  sheet->cell_w_ = std::max(1, static_cast<int>(std::lround(width * scale)));
  sheet->cell_h_ = std::max(1, static_cast<int>(std::lround(height * scale)));
  const size_t sheet_w = columns * (sheet->cell_w_ + kGap) + kGap;
  const size_t sheet_h = rows * (sheet->cell_h_ + kLabel + kGap) + kGap;
  if (sheet_w > kMaxSide || sheet_h > kMaxSide) {
    *error = "a contact sheet of " + std::to_string(frames) + " frames would be " +
             std::to_string(sheet_w) + " x " + std::to_string(sheet_h) + " pixels, above " +
             std::to_string(kMaxSide) + " a side; render fewer frames onto it";
    return nullptr;
  }
  sheet->columns_ = static_cast<int>(std::max<size_t>(columns, 1));
  sheet->surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(sheet_w),
                                                   static_cast<int>(sheet_h)));
  if (cairo_surface_status(sheet->surface_.get()) != CAIRO_STATUS_SUCCESS) {
    *error = std::string("cannot make the contact sheet: ") +
             cairo_status_to_string(cairo_surface_status(sheet->surface_.get()));
    return nullptr;
  }
  cairo_t* cr = cairo_create(sheet->surface_.get());
  cairo_set_source_rgb(cr, 0.18, 0.18, 0.18);
  cairo_paint(cr);
  cairo_destroy(cr);
  return sheet;
}

CairoSurface ContactSheet::Cell(const PF_EffectWorld& frame, std::string* error) const {
  CairoSurface image = CairoSurfaceOfWorld(frame, error);
  if (image == nullptr) return nullptr;
  CairoSurface cell(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cell_w_, cell_h_));
  if (cairo_surface_status(cell.get()) != CAIRO_STATUS_SUCCESS) {
    *error = "cannot make a cell of the contact sheet";
    return nullptr;
  }
  // An empty frame would divide by zero below; its cell stays fully transparent, as Cairo creates
  // it.
  if (frame.width > 0 && frame.height > 0) {
    cairo_t* cr = cairo_create(cell.get());
    cairo_scale(cr, static_cast<double>(cell_w_) / frame.width,
                static_cast<double>(cell_h_) / frame.height);
    cairo_set_source_surface(cr, image.get(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  return cell;
}

void ContactSheet::Place(size_t index, long long frame, cairo_surface_t* cell) {
  // With 4 columns and cells of 240 x 135, index 5 is column 1, row 1, so its corner is at x = 8 +
  // 248 = 256, y = 8 + 161 = 169.
  const int col = static_cast<int>(index % columns_), row = static_cast<int>(index / columns_);
  const double x0 = kGap + col * (cell_w_ + kGap), y0 = kGap + row * (cell_h_ + kLabel + kGap);
  cairo_t* cr = cairo_create(surface_.get());
  // The checkerboard goes down first, because the cell is blended over it. Squares at the right
  // and lower edges are cut to the cell: at a height of 135 the last row starts at 128 and is 7
  // high.
  for (int cy = 0; cy < cell_h_; cy += 8)
    for (int cx = 0; cx < cell_w_; cx += 8) {
      const double g = ((cx / 8 + cy / 8) % 2) ? 0.45 : 0.35;
      cairo_set_source_rgb(cr, g, g, g);
      cairo_rectangle(cr, x0 + cx, y0 + cy, std::min(8, cell_w_ - cx), std::min(8, cell_h_ - cy));
      cairo_fill(cr);
    }
  cairo_set_source_surface(cr, cell, x0, y0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  const std::string label = "frame " + std::to_string(frame);
  // Text is placed by its baseline, here 14 pixels into the 18-pixel strip kept under each cell,
  // which leaves room for descenders.
  cairo_move_to(cr, x0, y0 + cell_h_ + 14);
  cairo_show_text(cr, label.c_str());
  cairo_destroy(cr);
}

bool ContactSheet::Write(const std::string& path, std::string* error) const {
  cairo_surface_flush(surface_.get());
  return WriteFileAtomically(
      path,
      [&](const std::string& temp, std::string* why) {
        const cairo_status_t status = cairo_surface_write_to_png(surface_.get(), temp.c_str());
        if (status == CAIRO_STATUS_SUCCESS) return true;
        *why = cairo_status_to_string(status);
        return false;
      },
      error);
}

}  // namespace tavro::host
