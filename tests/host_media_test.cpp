// Image files in every format read, frames written by extension, image sequences and movies.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/core/host.h"
#include "host/media/image_read.h"
#include "host/media/image_sequence.h"
#include "host/media/image_write.h"
#include "host/media/movie_writer.h"
#include "host/pixels/world.h"
#include "host/pixels/world_convert.h"
#include "host/project/project.h"
#include "host/render/layer_source.h"
#include "test_module.h"

namespace tavro::host {
namespace {

namespace fs = std::filesystem;
// OpenImageIO's description of an image: its size, channels, pixel type and attributes.
using ImageLayout = OIIO::ImageSpec;

// Checks image reading, frame writing, numbered sequences and movies by making small files at run
// time and comparing what comes back with the pixels that went in. Most tests work in a folder of
// their own, which this fixture creates empty and removes afterwards. Fixture images are written
// directly through OpenImageIO and movies are decoded directly through FFmpeg, so the host's
// readers and writers are measured against something other than themselves. Failure cases check
// the message, which starts with the file's path where a single file is at fault, and that a
// failed write adds nothing to the folder.
class Media : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and the test's name keep test processes running side by side out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("tavro-media-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process ID can come round again, so anything left under the same name is cleared; several
    // tests need the folder to start empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Every name in the folder: what a failed write must not add to.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // Directory iteration has no specified order, so the names are sorted to let two listings be
    // compared directly.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

// Straight RGBA bytes of a small image with every kind of alpha, opaque on request.
std::vector<uint8_t> Pattern(int w, int h, bool opaque) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    // Smooth where a lossy format is read, every value elsewhere.
    const int x = static_cast<int>(i / 4) % w, y = static_cast<int>(i / 4) / w;
    // Integer division keeps each ramp below 255. In a 9 x 5 image the last pixel gets 8 * 255 / 9
    // = 226, 4 * 255 / 5 = 204 and 12 * 127 / 14 = 108.
    const int smooth[3] = {x * 255 / w, y * 255 / h, (x + y) * 127 / (w + h)};
    for (int c = 0; c < 3; ++c)
      rgba[i + c] = static_cast<uint8_t>(opaque ? smooth[c] : static_cast<int>(rng() % 256));
    // The alphas repeat every five pixels. Zero is not among them, as colour multiplied by it
    // could not be recovered from a premultiplied file.
    const uint8_t alphas[] = {255, 255, 128, 1, 200};
    rgba[i + 3] = opaque ? 255 : alphas[(i / 4) % 5];
  }
  return rgba;
}

// The sRGB curve, written out here apart from the code under test: display-coded v in
// 0 .. 1 to linear light.
double SrgbToLinear(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The pattern written straight through OpenImageIO as a file of `type` per channel: the
// fixture every format is made from at test time. Float files store premultiplied colour,
// as their readers expect, and OpenEXR files linear light.
void WriteFixture(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h,
                  int channels, OIIO::TypeDesc type, bool premultiplied) {
  ImageLayout layout(w, h, channels, type);
  if (channels == 4 && !premultiplied) layout.attribute("oiio:UnassociatedAlpha", 1);
  if (type == OIIO::TypeDesc::UINT8 && fs::path(path).extension() == ".jpg") {
    layout.attribute("CompressionQuality", 100);
    layout.attribute("jpeg:subsampling", "4:4:4");
  }
  std::vector<float> data(static_cast<size_t>(w) * h * channels);
  for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p) {
    const float a = rgba[p * 4 + 3] / 255.0f;
    for (int c = 0; c < channels; ++c) {
      float v = rgba[p * 4 + c] / 255.0f;
      if (c < 3 && fs::path(path).extension() == ".exr") v = static_cast<float>(SrgbToLinear(v));
      if (premultiplied && c < 3) v *= a;
      data[p * channels + c] = v;
    }
  }
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << OIIO::geterror();
  ASSERT_TRUE(out->open(path, layout)) << out->geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, data.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

// Loads a file as a layer image and converts it to the depth asked for. On failure it returns null
// with the reason in error and leaves bits as it was.
std::shared_ptr<const OwnedWorld> Read(const std::string& path, Depth depth, int* bits,
                                       std::string* error) {
  LayerImage image;
  if (!ReadLayerImage(path, &image, error)) return nullptr;
  *bits = image.bits;
  auto world = WorldOfImage(image, depth, 1, 1);
  // At the file's own depth the world is the image as read, not a copy of it.
  const bool own =
      (image.bits == 8 && depth == Depth::k8) || (image.bits == 32 && depth == Depth::k32);
  // A 16-bit file must give a new world even at Depth::k16, because its channels run to 65535
  // while those of the world run to 32768.
  EXPECT_EQ(world == image.world, own) << path;
  return world;
}

// Every format read gives the pixels of the same image as a PNG, at its own depth.
TEST_F(Media, EveryFormatReadGivesThePixelsOfTheSameImageAsAPng) {
  const int w = 9, h = 5;
  struct Case {
    const char* name;
    int channels;
    OIIO::TypeDesc type;
    bool premultiplied;
    int bits;       // as the file is held
    int tolerance;  // in 8-bit steps: lossless formats none
  };
  // Both EXR files are held at 32 bits, the half one included, since there is no half-float world.
  // Only the JPEG is allowed to differ from the reference.
  const Case cases[] = {
      {"png16.png", 4, OIIO::TypeDesc::UINT16, false, 16, 0},
      {"tiff8.tif", 4, OIIO::TypeDesc::UINT8, false, 8, 0},
      {"tiff16.tif", 4, OIIO::TypeDesc::UINT16, false, 16, 0},
      {"tiff_float.tif", 4, OIIO::TypeDesc::FLOAT, false, 32, 0},
      {"half.exr", 4, OIIO::TypeDesc::HALF, true, 32, 0},
      {"float.exr", 4, OIIO::TypeDesc::FLOAT, true, 32, 0},
      {"targa.tga", 4, OIIO::TypeDesc::UINT8, false, 8, 0},
      {"rgb.png", 3, OIIO::TypeDesc::UINT8, false, 8, 0},
      {"photo.jpg", 3, OIIO::TypeDesc::UINT8, false, 8, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file with three channels has no alpha to store, so its pattern must be opaque to match the
    // four-channel reference.
    const bool opaque = c.channels == 3;
    const std::vector<uint8_t> rgba = Pattern(w, h, opaque);
    const std::string reference = Path(std::string("ref_") + c.name + ".png");
    WriteFixture(reference, rgba, w, h, 4, OIIO::TypeDesc::UINT8, false);
    WriteFixture(Path(c.name), rgba, w, h, c.channels, c.type, c.premultiplied);
    std::string error;
    int bits = 0, ref_bits = 0;
    const auto want = Read(reference, Depth::k8, &ref_bits, &error);
    ASSERT_TRUE(want) << error;
    for (Depth depth : {Depth::k8, Depth::k16, Depth::k32}) {
      const auto got = Read(Path(c.name), depth, &bits, &error);
      ASSERT_TRUE(got) << error;
      EXPECT_EQ(bits, c.bits);
      ASSERT_EQ(got->width(), w);
      ASSERT_EQ(got->height(), h);
      // At the other two depths only the size and the file's own bit depth are checked; pixels are
      // compared in 8 bits, the depth of the reference.
      if (depth != Depth::k8) continue;
      int worst = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const PF_Pixel8 a = got->At<PF_Pixel8>(x, y), b = want->At<PF_Pixel8>(x, y);
          // Colour under alpha 1 of 255 is kept to what premultiplied files can hold.
          const int slack = b.alpha < 8 && c.premultiplied ? 255 : 0;
          worst = std::max(worst, std::abs(a.alpha - b.alpha));
          // A difference within the slack counts as zero and a larger one counts in full. With a
          // slack of 255 only alpha is compared, which among the pattern's alphas happens just for
          // alpha 1 in the EXR files.
          for (auto [p, q] : {std::pair{a.red, b.red}, {a.green, b.green}, {a.blue, b.blue}})
            worst = std::max(worst, std::abs(p - q) > slack ? std::abs(p - q) : 0);
        }
      }
      EXPECT_LE(worst, c.tolerance);
    }
  }
}

// A frame written as an image takes the format of its extension, at the depth asked, and
// what cannot be written leaves nothing.
TEST_F(Media, FramesAreWrittenInTheFormatOfTheirExtension) {
  // Alpha comes first in a pixel and is 1 here. Green is -0.5, blue is 3 and red reaches 0.25 * 5
  // = 1.25, so the integer formats must also accept values outside 0 to 1.
  OwnedWorld world(6, 4, Depth::k32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) world.At<PF_PixelFloat>(x, y) = {1.0f, 0.25f * x, -0.5f, 3.0f};
  struct Case {
    const char* name;
    int bits;
    const char* format;  // empty: refused with the message
    // The depth reported when the file is read back. It differs from the depth asked for in e.exr,
    // where 16 bits are written as half and reported as 32.
    int file_bits;
    const char* message;
  };
  const Case cases[] = {
      {"a.png", 8, "PNG", 8, ""},
      {"b.PNG", 16, "PNG", 16, ""},
      {"c.tif", 16, "TIFF", 16, ""},
      {"d.tiff", 32, "TIFF", 32, ""},
      {"e.exr", 16, "OpenEXR", 32, ""},
      {"f.exr", 32, "OpenEXR", 32, ""},
      {"g.jpg", 8, "", 0,
       "frames are written as .png, .tif, .exr, .mp4 or .mov files, not as .jpg"},
      {"noext", 8, "", 0, "and the name has no extension"},
      {"h.mp4", 8, "", 0, "a movie is written by MovieWriter"},
      {"missing/i.png", 8, "", 0, "cannot write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files from earlier rows stay in the folder, so a refused write is compared with the listing
    // just before it, not with an empty folder.
    const std::vector<std::string> before = Names();
    std::string error;
    const bool ok = WriteFrameImage(world.world(), Path(c.name), c.bits, &error);
    ASSERT_EQ(ok, *c.format != '\0') << error;
    if (!ok) {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
      // The message must begin with the full path, hence position 0.
      EXPECT_EQ(error.find(Path(c.name)), 0u) << error;
      EXPECT_EQ(Names(), before);
      continue;
    }
    ImageHeader header;
    ASSERT_TRUE(ReadImageHeader(Path(c.name), &header, &error)) << error;
    EXPECT_EQ(header.format, c.format);
    EXPECT_EQ(header.bits, c.file_bits);
    EXPECT_EQ(header.width, 6);
  }
}

// Float frames keep values above 1 and below 0 exactly at 32 bits (and at half where half
// holds them), with straight colour under every alpha.
TEST_F(Media, FloatFilesKeepValuesBeyondZeroAndOneExactly) {
  OwnedWorld world(5, 3, Depth::k32);
  const float values[] = {2.5f, -0.25f, 1000.0f, 0.1f, 1.0f};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      world.At<PF_PixelFloat>(x, y) = {1.0f, values[x], values[(x + y) % 5], -values[y]};
  struct Case {
    const char* name;
    int bits;
  };
  for (const Case& c : {Case{"f.exr", 32}, Case{"t.tif", 32}}) {
    SCOPED_TRACE(c.name);
    std::string error;
    ASSERT_TRUE(WriteFrameImage(world.world(), Path(c.name), c.bits, &error)) << error;
    int bits = 0;
    const auto back = Read(Path(c.name), Depth::k32, &bits, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->Pixels(), world.Pixels());
  }
  // Half holds 2.5, -0.25 and 1000 exactly; 0.1 to 11 bits (display values: in linear light
  // 1000 is beyond half).
  std::string error;
  ASSERT_TRUE(WriteFrameImage(world.world(), Path("h.exr"), 16, &error, ExrValues::kDisplay))
      << error;
  int bits = 0;
  const auto half = Read(Path("h.exr"), Depth::k32, &bits, &error);
  ASSERT_TRUE(half) << error;
  EXPECT_EQ(half->At<PF_PixelFloat>(0, 0).red, 2.5f);
  EXPECT_EQ(half->At<PF_PixelFloat>(2, 0).red, 1000.0f);
  EXPECT_EQ(half->At<PF_PixelFloat>(0, 0).blue, -2.5f);
  EXPECT_NEAR(half->At<PF_PixelFloat>(3, 0).red, 0.1f, 1e-4);
  // Under alpha 0.5 the colour comes back from the premultiplied file as it was.
  world.At<PF_PixelFloat>(0, 0) = {0.5f, 2.5f, 0.75f, -0.25f};
  ASSERT_TRUE(WriteFrameImage(world.world(), Path("a.exr"), 32, &error)) << error;
  const auto alpha = Read(Path("a.exr"), Depth::k32, &bits, &error);
  ASSERT_TRUE(alpha) << error;
  EXPECT_EQ(alpha->At<PF_PixelFloat>(0, 0).red, 2.5f);
  EXPECT_EQ(alpha->At<PF_PixelFloat>(0, 0).green, 0.75f);
  EXPECT_EQ(alpha->At<PF_PixelFloat>(0, 0).alpha, 0.5f);
}

// Four pixels of every channel layout a file may hold, written as `channels` 8-bit samples
// straight through OpenImageIO (a palette PNG through libpng): grey is the red column, and
// layouts without alpha are opaque.
constexpr uint8_t kLayoutRgba[4][4] = {
    {255, 0, 40, 255}, {170, 85, 90, 200}, {85, 170, 140, 128}, {0, 255, 190, 64}};

void WritePalettePng(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, 4, 1, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[4];
  png_byte alpha[4];
  for (int i = 0; i < 4; ++i) {
    palette[i] = {kLayoutRgba[i][0], kLayoutRgba[i][1], kLayoutRgba[i][2]};
    alpha[i] = kLayoutRgba[i][3];
  }
  png_set_PLTE(png, info, palette, 4);
  png_set_tRNS(png, info, alpha, 4, nullptr);
  png_write_info(png, info);
  png_byte row[4] = {0, 1, 2, 3};
  png_write_row(png, row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void WriteLayout(const std::string& path, int channels) {
  if (channels == 0) return WritePalettePng(path);
  std::vector<uint8_t> samples;
  for (const auto& p : kLayoutRgba) {
    if (channels <= 2) samples.push_back(p[0]);
    if (channels >= 3) samples.insert(samples.end(), p, p + 3);
    if (channels == 2 || channels == 4) samples.push_back(p[3]);
  }
  ImageLayout layout(4, 1, channels, OIIO::TypeDesc::UINT8);
  if (channels == 2) layout.alpha_channel = 1;
  layout.attribute("oiio:UnassociatedAlpha", 1);
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << OIIO::geterror();
  ASSERT_TRUE(out->open(path, layout)) << out->geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, samples.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

// Every format's channel layouts read as the RGBA they hold. Channel numbers come from the
// file's reader, which is not trusted: the GIF reader says 4 channels with alpha at index 4
// (which once read each pixel's alpha from the next pixel's red, and the last past the
// pixels).
TEST_F(Media, EveryChannelLayoutOfEveryFormatReadsAsItsRgba) {
  struct Case {
    const char* name;
    int channels;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA, 0 a palette
    // The reader takes the alpha as premultiplied (it does not say the file's is straight),
    // so the colour comes back divided by it.
    bool premultiplied = false;
  };
  const Case cases[] = {
      {"grey.png", 1},       {"grey_alpha.png", 2}, {"rgb.png", 3},
      {"rgba.png", 4},       {"palette.png", 0},    {"grey.tif", 1},
      {"grey_alpha.tif", 2}, {"rgb.tif", 3},        {"rgba.tif", 4},
      {"rgb.gif", 3},        {"grey.tga", 1},       {"rgb.tga", 3},
      {"rgba.tga", 4},       {"grey.bmp", 1},       {"rgb.bmp", 3},
      {"rgba.bmp", 4, true}, {"grey.sgi", 1},       {"grey_alpha.sgi", 2, true},
      {"rgb.sgi", 3},        {"rgba.sgi", 4, true}, {"grey.pnm", 1},
      {"rgb.pnm", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLayout(Path(c.name), c.channels);
    std::string error;
    int bits = 0;
    const auto got = Read(Path(c.name), Depth::k8, &bits, &error);
    ASSERT_TRUE(got) << error;
    ASSERT_EQ(got->width(), 4);
    const bool grey = c.channels == 1 || c.channels == 2;
    const bool alpha = c.channels == 0 || c.channels == 2 || c.channels == 4;
    for (int x = 0; x < 4; ++x) {
      uint8_t want[4];
      for (int k = 0; k < 4; ++k) {
        const int a = kLayoutRgba[x][3];
        want[k] = k < 3 && c.premultiplied
                      ? static_cast<uint8_t>(std::min(255, (kLayoutRgba[x][k] * 255 + a / 2) / a))
                      : kLayoutRgba[x][k];
      }
      const PF_Pixel8 p = got->At<PF_Pixel8>(x, 0);
      EXPECT_EQ(int{p.red}, want[0]) << "pixel " << x;
      EXPECT_EQ(int{p.green}, grey ? want[0] : want[1]) << "pixel " << x;
      EXPECT_EQ(int{p.blue}, grey ? want[0] : want[2]) << "pixel " << x;
      EXPECT_EQ(int{p.alpha}, alpha ? want[3] : 255) << "pixel " << x;
    }
  }
}

// An OpenEXR file's samples and colour label, as the file holds them.
struct ExrSamples {
  std::vector<float> rgba;
  std::string label;
  std::vector<float> chromaticities;
};

ExrSamples ReadExr(const std::string& path) {
  ExrSamples e;
  auto in = OIIO::ImageInput::open(path);
  if (!in) return e;
  const ImageLayout& layout = in->spec();
  e.rgba.resize(static_cast<size_t>(layout.width) * layout.height * 4);
  in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, e.rgba.data());
  e.label = layout.get_string_attribute("colorInteropID");
  if (const OIIO::ParamValue* p = layout.find_attribute("chromaticities")) {
    const auto* f = static_cast<const float*>(p->data());
    e.chromaticities.assign(f, f + 8);
  }
  return e;
}

// OpenEXR frames hold linear light by default, labelled so, and display-coded values when
// asked, labelled as those; OpenEXR and Radiance layers are read back into display-coded
// values, so that an OpenEXR file through a render and out again keeps its values.
TEST_F(Media, OpenExrFramesHoldLinearLightAndSayWhatTheyHold) {
  const float display[] = {0.0f, 0.02f, 0.04045f, 0.5f, 1.0f, 2.5f, -0.25f, 0.75f};
  OwnedWorld world(8, 1, Depth::k32);
  for (int x = 0; x < 8; ++x) {
    world.At<PF_PixelFloat>(x, 0) = {x == 7 ? 0.5f : 1.0f, display[x], display[x], display[x]};
  }
  const std::vector<float> bt709 = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f};
  struct Case {
    ExrValues values;
    const char* label;
  };
  for (const Case& c : {Case{ExrValues::kLinear, "lin_rec709_scene"},
                        Case{ExrValues::kDisplay, "srgb_rec709_scene"}}) {
    SCOPED_TRACE(c.label);
    std::string error;
    ASSERT_TRUE(WriteFrameImage(world.world(), Path("f.exr"), 32, &error, c.values)) << error;
    const ExrSamples e = ReadExr(Path("f.exr"));
    EXPECT_EQ(e.label, c.label);
    EXPECT_EQ(e.chromaticities, bt709);
    ASSERT_EQ(e.rgba.size(), 32u);
    for (int x = 0; x < 8; ++x) {
      const double v = display[x], a = x == 7 ? 0.5 : 1.0;
      // Odd below 0, the power curve continued above 1.
      const double linear = v < 0 ? -SrgbToLinear(-v) : SrgbToLinear(v);
      const double want = (c.values == ExrValues::kLinear ? linear : v) * a;
      EXPECT_NEAR(e.rgba[x * 4], want, 1e-6 * std::max(1.0, std::abs(want))) << "display " << v;
      EXPECT_EQ(e.rgba[x * 4 + 3], a);
    }
    // Read as a layer, either file gives the display-coded values back.
    int bits = 0;
    const auto back = Read(Path("f.exr"), Depth::k32, &bits, &error);
    ASSERT_TRUE(back) << error;
    for (int x = 0; x < 8; ++x) {
      EXPECT_NEAR(back->At<PF_PixelFloat>(x, 0).red, display[x], 1e-6) << "display " << display[x];
    }
  }

  // A linear half file of another program's, through a render and out again: the same values.
  const float linear[] = {0.0f, 0.001f, 0.18f, 1.0f, 7.5f, -0.125f, 100.0f, 0.5f};
  std::vector<float> samples;
  for (float l : linear) samples.insert(samples.end(), {l * 0.5f, l, l * 0.25f, 1.0f});
  {
    ImageLayout layout(8, 1, 4, OIIO::TypeDesc::HALF);
    auto out = OIIO::ImageOutput::create("openexr");
    ASSERT_TRUE(out->open(Path("in.exr"), layout)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, samples.data()));
    ASSERT_TRUE(out->close());
  }
  std::string error;
  int bits = 0;
  const auto layer = Read(Path("in.exr"), Depth::k32, &bits, &error);
  ASSERT_TRUE(layer) << error;
  EXPECT_NEAR(layer->At<PF_PixelFloat>(2, 0).green, 0.4613561, 2e-4);  // 18 % grey, in half
  ASSERT_TRUE(WriteFrameImage(layer->world(), Path("out.exr"), 16, &error)) << error;
  EXPECT_EQ(ReadExr(Path("out.exr")).rgba, ReadExr(Path("in.exr")).rgba);

  // Radiance files hold linear light too.
  {
    ImageLayout layout(2, 1, 3, OIIO::TypeDesc::FLOAT);
    const float rgb[] = {0.18f, 0.18f, 0.18f, 1.0f, 2.0f, 4.0f};
    auto out = OIIO::ImageOutput::create("hdr");
    ASSERT_TRUE(out->open(Path("sky.hdr"), layout)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgb));
    ASSERT_TRUE(out->close());
  }
  const auto sky = Read(Path("sky.hdr"), Depth::k32, &bits, &error);
  ASSERT_TRUE(sky) << error;
  EXPECT_NEAR(sky->At<PF_PixelFloat>(0, 0).red, 0.4613561, 2e-3);
  EXPECT_NEAR(sky->At<PF_PixelFloat>(1, 0).red, 1.0, 2e-3);
  EXPECT_GT(sky->At<PF_PixelFloat>(1, 0).blue, 1.5f);
}

// What is not an image, or not a whole one, is refused with a message naming the file.
TEST_F(Media, FilesThatAreNotWholeImagesAreRefusedByName) {
  const std::vector<uint8_t> rgba = Pattern(64, 64, false);
  WriteFixture(Path("whole.exr"), rgba, 64, 64, 4, OIIO::TypeDesc::HALF, true);
  WriteFixture(Path("whole.tif"), rgba, 64, 64, 4, OIIO::TypeDesc::UINT16, false);
  const auto cut = [&](const std::string& from, const std::string& to) {
    std::ifstream in(Path(from), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(Path(to), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  };
  WriteFixture(Path("whole.jpg"), Pattern(64, 64, true), 64, 64, 3, OIIO::TypeDesc::UINT8, false);
  cut("whole.jpg", "cut.jpg");
  cut("whole.exr", "cut.exr");
  cut("whole.tif", "cut.tif");
  std::ofstream(Path("text.exr")) << "not an image at all";
  std::ofstream(Path("text.jpg")) << "not an image at all";
  fs::create_directories(Path("folder.png"));
  // Headers whose sizes the libraries would take as they are, gigabytes for a few bytes.
  const auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const std::string exr = std::string("v/1\x01\x02\0\0\0", 8);
  std::ofstream(Path("huge_text.exr"), std::ios::binary)
      << exr << std::string("comments\0string\0", 16) << le32(600000000) << "short";
  std::ofstream(Path("huge_window.exr"), std::ios::binary)
      << exr << std::string("dataWindow\0box2i\0", 17) << le32(16) << le32(0) << le32(0)
      << le32(99999) << le32(9) << std::string(1, '\0');
  std::ofstream(Path("huge_screen.gif"), std::ios::binary)
      << "GIF89a" << std::string("\x20\x4e\x0a\x00", 4) << std::string(20, '\0');
  // Small files that declare large images, which readers allocate for before they fail.
  const auto le16 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
  };
  const auto pad = [](std::string bytes, size_t size) {
    bytes.resize(std::max(bytes.size(), size), '\0');
    return bytes;
  };
  std::ofstream(Path("maxval.pnm"), std::ios::binary) << "P5\n2 2\n70000\n" << std::string(8, 'x');
  std::ofstream(Path("huge.pnm"), std::ios::binary) << pad("P6\n16384 16384\n255\n", 100);
  std::ofstream(Path("huge.hdr"), std::ios::binary)
      << pad("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16384 +X 16384\n", 60);
  std::ofstream(Path("huge.jpg"), std::ios::binary)
      << pad(std::string("\xff\xd8\xff\xc0\x00\x11\x08\x40\x00\x40\x00\x03", 12), 100);
  std::ofstream(Path("huge.tga"), std::ios::binary) << pad(
      std::string("\0\0\x02", 3) + std::string(9, '\0') + le16(16384) + le16(16384) + "\x20\x08",
      100);
  std::ofstream(Path("huge.bmp"), std::ios::binary)
      << pad("BM" + std::string(12, '\0') + le32(40) + le32(16384) + le32(16384) + le16(1) +
                 le16(32) + le32(0),
             100);
  // Run-length encoded, says the header; its tables are the plain pixels that follow.
  std::ofstream(Path("rle.sgi"), std::ios::binary)
      << pad(std::string("\x01\xda\x01\x01\x00\x02\x00\x10\x00\x10\x00\x01", 12), 512)
      << std::string(256, '\xff');
  // A DPX reader takes the user data its header declares whole, as it opens the file.
  std::ofstream(Path("user.dpx"), std::ios::binary)
      << pad("XPDS" + std::string(28, '\0') + le32(0xfffffff5u), 808);
  // PNGs damaged in a header chunk and in their pixels: libpng's reason, and nothing of
  // libpng's own on standard error (it once printed "libpng error: ..." first).
  WriteFixture(Path("whole.png"), rgba, 64, 64, 4, OIIO::TypeDesc::UINT8, false);
  {
    std::ifstream in(Path("whole.png"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::string header = bytes, pixels = bytes;
    header[29] = static_cast<char>(header[29] ^ 0x55);  // inside IHDR's CRC
    const size_t idat = bytes.find("IDAT") + 4;
    for (size_t i = idat; i < idat + 8; ++i) pixels[i] = static_cast<char>(pixels[i] ^ 0x55);
    std::ofstream(Path("header.png"), std::ios::binary) << header;
    std::ofstream(Path("pixels.png"), std::ios::binary) << pixels;
  }
  const std::pair<const char*, const char*> cases[] = {
      {"header.png", "unreadable PNG image (IHDR: CRC error)"},
      {"pixels.png", "unreadable PNG image (IDAT: "},
      {"user.dpx", "unreadable DPX image (its user data is longer than the file)"},
      {"maxval.pnm", "unreadable PNM image (its maximum value is 70000; PNM holds at most 65535)"},
      {"huge.pnm",
       "unreadable PNM image (the file is too short for the image its header declares)"},
      {"huge.hdr",
       "unreadable HDR image (the file is too short for the image its header declares)"},
      {"huge.jpg",
       "unreadable JPEG image (the file is too short for the image its header declares)"},
      {"huge.tga",
       "unreadable TGA image (the file is too short for the image its header declares)"},
      {"huge.bmp",
       "unreadable BMP image (the file is too short for the image its header declares)"},
      {"rle.sgi", "unreadable SGI image (its run-length tables point past the file's end)"},
      {"cut.exr", "unreadable OpenEXR image"},
      {"cut.tif", "unreadable TIFF image"},
      {"cut.jpg", "unreadable JPEG image (JPEG error: Premature end of JPEG file"},
      {"text.exr", "not an OpenEXR image"},
      {"text.jpg", "not a JPEG image"},
      {"folder.png", "not a regular file (a folder)"},
      {"huge_text.exr", "unreadable OpenEXR image (its header declares more than the file holds)"},
      {"huge_window.exr", "the image is 100000 x 10 pixels; a layer image has at most 16384"},
      {"huge_screen.gif", "the image is 20000 x 10 pixels; a layer image has at most 16384"},
      {"none.png", "cannot open"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    LayerImage image;
    image.width = 3;
    std::string error;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadLayerImage(Path(name), &image, &error));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(error.find(Path(name) + ": "), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_NE(error.find(message), std::string::npos) << error;
    EXPECT_EQ(image.width, 3);
  }
}

TEST(ImageSequences, FrameNShowsFileNPlusTheOffsetHeldOrLoopedPastTheEnds) {
  ImageSequence s;
  s.first = 1;
  s.last = 4;
  struct Case {
    int64_t offset;
    bool loop;
    int64_t frame;
    int64_t file;
  };
  // The number is frame plus offset, then clamped or wrapped into 1 to 4. Held, frame 9 gives 10
  // and shows 4. Looped, frame -6 gives -5, which is 6 below the first file; -6 modulo 4 is 2, so
  // file 3 is shown. The wrap must not use the negative remainder that C++ gives for negative
  // numbers.
  const Case cases[] = {
      {1, false, 0, 1}, {1, false, 3, 4},  {1, false, 9, 4}, {1, false, -5, 1},
      {1, true, 4, 1},  {1, true, 5, 2},   {1, true, -1, 4}, {1, true, -6, 3},
      {0, false, 0, 1}, {10, false, 0, 4}, {-2, true, 0, 2}, {0, true, 1000003, 3},
  };
  for (const Case& c : cases) {
    s.offset = c.offset;
    s.loop = c.loop;
    EXPECT_EQ(s.NumberAt(c.frame), c.file)
        << "offset " << c.offset << (c.loop ? " loop" : " hold") << " frame " << c.frame;
  }
  s.prefix = "stars.";
  s.suffix = ".png";
  // Digits is a minimum width: 7 is padded to four places, while 12345 keeps all five.
  s.digits = 4;
  EXPECT_EQ(s.FileOf(7), "stars.0007.png");
  EXPECT_EQ(s.FileOf(12345), "stars.12345.png");
}

// A project names numbered files with a pattern; the layer source gives each frame its file.
TEST_F(Media, AnImageSequenceGivesEachFrameItsFile) {
  // Red is 50 times the file's number, so one pixel tells which file was shown.
  for (int n = 1; n <= 3; ++n) {
    std::vector<uint8_t> rgba(4 * 2 * 4, 0);
    for (size_t i = 0; i < rgba.size(); i += 4)
      rgba[i] = static_cast<uint8_t>(n * 50), rgba[i + 3] = 255;
    char name[32];
    std::snprintf(name, sizeof name, "stars.%04d.png", n);
    WriteFixture(Path(name), rgba, 4, 2, 4, OIIO::TypeDesc::UINT8, false);
  }
  // The name starts like a file of the sequence but goes on after the suffix, so the pattern has
  // to match whole names.
  std::ofstream(Path("stars.0002.png.txt")) << "not one of them";
  // Builds the project text around an image name. An empty sequence leaves the key out, which
  // tests the default settings.
  const auto project = [&](const std::string& image, const std::string& sequence) {
    return std::string(R"({"composition": {"width": 8, "height": 8, "frame_rate": "30000/1001"},
        "layers": [{"name": "Stars", "image": ")") +
           image + "\"" + (sequence.empty() ? "" : ", \"sequence\": " + sequence) +
           R"(}], "effect": {}})";
  };
  struct Case {
    const char* image;
    const char* sequence;
    std::vector<int> files;  // shown at frames 0, 1, 2, ...
  };
  // By default frame 0 shows the first file and the last one is held. With offset 2 and looping,
  // frame 2 asks for file 4 and wraps to 1. With offset 0, frame 0 asks for file 0 and is held at
  // 1.
  const Case cases[] = {
      {"stars.####.png", "", {1, 2, 3, 3, 3}},
      {"stars.%04d.png", R"({"offset": 2, "past_end": "loop"})", {2, 3, 1, 2, 3}},
      {"stars.####.png", R"({"offset": 0})", {1, 1, 2, 3, 3}},
  };
  Host host(test::BuiltModule());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " " + c.sequence);
    Project p;
    std::string error;
    // The project's path only gives the folder in which image names are looked up; p.json itself
    // is never written.
    ASSERT_TRUE(ParseProject(project(c.image, c.sequence), Path("p.json"), &p, &error)) << error;
    ASSERT_TRUE(p.layers[0].sequence);
    EXPECT_EQ(p.layers[0].width, 4);
    auto source = ProjectLayerSource::Create(host, p, &error);
    ASSERT_TRUE(source) << error;
    // CheckoutLayer takes no depth of its own: the target in scope supplies it, and the PF_Pixel8
    // cast below relies on its being 8 bits.
    RenderTargetScope scope(RenderTarget{Depth::k8, 1, 1});
    for (size_t f = 0; f < c.files.size(); ++f) {
      PF_LayerDef world{};
      // Half-way through the frame, as motion blur asks.
      ASSERT_EQ(source->CheckoutLayer(1, p.composition.time.Seconds(f + 0.5), &world), PF_Err_NONE);
      // Time 2.5 must still show frame 2. In the last case that is file 2 with red 100, where
      // rounding up to frame 3 would give 150.
      EXPECT_EQ(static_cast<const PF_Pixel8*>(world.data)->red, c.files[f] * 50) << "frame " << f;
      source->CheckinLayer(1, &world);
    }
    EXPECT_EQ(source->Outstanding(), 0);
    // Saved and read again, the sequence keeps its settings.
    const ProjectJson saved = ProjectToJson(p, Path("p.json"));
    Project again;
    ASSERT_TRUE(ParseProject(saved.dump(), Path("p.json"), &again, &error)) << error;
    ASSERT_TRUE(again.layers[0].sequence);
    EXPECT_EQ(again.layers[0].sequence->offset, p.layers[0].sequence->offset);
    EXPECT_EQ(again.layers[0].sequence->loop, p.layers[0].sequence->loop);
  }

  // A gap, a file of another size, no file at all and settings out of place are refused.
  std::vector<uint8_t> big(8 * 8 * 4, 255);
  WriteFixture(Path("odd.0001.png"), big, 8, 8, 4, OIIO::TypeDesc::UINT8, false);
  WriteFixture(Path("odd.0002.png"), big, 4, 4, 4, OIIO::TypeDesc::UINT8, false);
  WriteFixture(Path("gap.0001.png"), big, 4, 4, 4, OIIO::TypeDesc::UINT8, false);
  WriteFixture(Path("gap.0003.png"), big, 4, 4, 4, OIIO::TypeDesc::UINT8, false);
  // The sequences are refused while the project is parsed, before any frame is asked for.
  const std::pair<std::string, std::string> bad[] = {
      {project("gap.####.png", ""),
       "gap.0002.png is missing from the sequence gap.0001.png .. gap.0003.png"},
      {project("odd.####.png", ""),
       "odd.0002.png: 4 x 4 pixels, but the sequence's first file has 8 x 8"},
      {project("none.####.png", ""), "none.####.png: no file of the sequence is there"},
      {project("stars.0001.png", R"({"offset": 1})"),
       "only an image named with a frame number pattern"},
      {project("stars.####.png", R"({"past_end": "bounce"})"),
       R"(expected "hold" or "loop", not "bounce")"},
  };
  for (const auto& [text, message] : bad) {
    SCOPED_TRACE(message);
    Project p;
    std::string error;
    EXPECT_FALSE(ParseProject(text, Path("p.json"), &p, &error));
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
}

// Threads rendering frames at once each get their frame's file, while worlds beyond those
// kept are let go; a world checked out stays whole until it is checked in.
class MediaThreads : public Media {};

TEST_F(MediaThreads, ThreadsCheckingOutASequenceEachGetTheirFile) {
  const int files = 20;
  // Numbering starts at 0 here, and by default frame 0 shows the first file, so frame n shows file
  // n. Red is n * 10, at most 190, which fits a byte.
  for (int n = 0; n < files; ++n) {
    std::vector<uint8_t> rgba(8 * 8 * 4, 255);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = static_cast<uint8_t>(n * 10);
    char name[32];
    std::snprintf(name, sizeof name, "n.%03d.png", n);
    WriteFixture(Path(name), rgba, 8, 8, 4, OIIO::TypeDesc::UINT8, false);
  }
  Project p;
  std::string error;
  ASSERT_TRUE(ParseProject(R"({"composition": {"width": 8, "height": 8, "frame_rate": 24},
      "layers": [{"image": "n.###.png"}], "effect": {}})",
                           Path("p.json"), &p, &error))
      << error;
  Host host(test::BuiltModule());
  auto source = ProjectLayerSource::Create(host, p, &error);
  ASSERT_TRUE(source) << error;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is copied because the loop goes on changing it. Everything else is shared
    // by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      // Each thread sets its own target, odd ones 8 bits and even ones 16, so a target must apply
      // to its thread alone and the same file is wanted at both depths at once.
      RenderTargetScope scope(RenderTarget{t % 2 ? Depth::k8 : Depth::k16, 1, 1});
      std::mt19937 rng(t);
      for (int i = 0; i < 60; ++i) {
        // The two frames may be the same, in which case one thread holds the same file twice.
        const int a = static_cast<int>(rng() % files), b = static_cast<int>(rng() % files);
        PF_LayerDef first{}, second{};
        if (source->CheckoutLayer(1, p.composition.time.Seconds(a), &first) != PF_Err_NONE ||
            source->CheckoutLayer(1, p.composition.time.Seconds(b), &second) != PF_Err_NONE) {
          ++wrong;
          continue;
        }
        // Both worlds are read only after the second checkout, so the first must have survived
        // whatever that checkout let go.
        for (const auto& [world, n] : {std::pair{&first, a}, std::pair{&second, b}}) {
          const int red = t % 2 ? static_cast<const PF_Pixel8*>(world->data)->red
                                : static_cast<const PF_Pixel16*>(world->data)->red;
          // The 8-bit value is widened to 16 bits by 257, then scaled from 65535 to 32768 and
          // rounded to nearest. File 1 gives 10 * 257 = 2570 and then 1285. The 64-bit type is
          // needed: for file 19 the product is about 3.2 billion, too large for an int.
          if (red != (t % 2 ? n * 10 : (int64_t{n} * 10 * 257 * 65536 + 65535) / 131070)) ++wrong;
        }
        source->CheckinLayer(1, &second);
        source->CheckinLayer(1, &first);
      }
    });
  }
  // All threads must have ended before the count of outstanding worlds can be expected to be zero.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(source->Outstanding(), 0);
}

// A movie decoded back through the same libraries: its frame count, rate and first frame.
struct Decoded {
  int frames = 0;
  AVRational rate{0, 1};
  std::string codec;
  std::vector<uint8_t> first;  // RGBA
};

// Returns false only when the file cannot be opened. The steps after that assume a movie whose
// first stream is the video.
bool Decode(const std::string& path, Decoded* d) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
  avformat_find_stream_info(fmt, nullptr);
  const AVStream* st = fmt->streams[0];
  d->rate = st->avg_frame_rate;
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  d->codec = codec->name;
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(dec, st->codecpar);
  avcodec_open2(dec, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Takes out every frame the decoder has ready, since one packet may yield none or several. All
  // are counted, but only the first is converted to RGBA.
  const auto take = [&] {
    while (avcodec_receive_frame(dec, frame) == 0) {
      if (d->frames++ == 0) {
        d->first.resize(static_cast<size_t>(frame->width) * frame->height * 4);
        SwsContext* sws = sws_getContext(
            frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
            frame->height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // Without this call swscale would use its default BT.601 matrix and shift the colours. The
        // source is read as limited range and written as full range, with neutral brightness,
        // contrast and saturation.
        sws_setColorspaceDetails(sws, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
        uint8_t* dst[1] = {d->first.data()};
        const int stride[1] = {frame->width * 4};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
        sws_freeContext(sws);
      }
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    avcodec_send_packet(dec, pkt);
    av_packet_unref(pkt);
    take();
  }
  // A null packet tells the decoder that the stream has ended. Frames it still holds back for
  // reordering come out only then, and without this the count could fall short.
  avcodec_send_packet(dec, nullptr);
  take();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return true;
}

// A frame with a gradient and half-transparent stripe, moving with the frame number.
OwnedWorld MovieFrame(int w, int h, int n, Depth depth) {
  // Drawn in 8 bits whatever the depth, so both depths show the same picture. The top quarter has
  // alpha 128, and blue steps by 40 a frame, from 0 to 240 over seven frames.
  OwnedWorld world(w, h, Depth::k8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      world.At<PF_Pixel8>(x, y) = {
          static_cast<uint8_t>(y < h / 4 ? 128 : 255), static_cast<uint8_t>((x * 255) / w),
          static_cast<uint8_t>((y * 255) / h), static_cast<uint8_t>((n * 40) % 256)};
  if (depth == Depth::k8) return world;
  // The pixels are written as floats, so the only depth allowed here besides 8 bits is Depth::k32.
  OwnedWorld deep(w, h, depth);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const PF_Pixel8 p = world.At<PF_Pixel8>(x, y);
      deep.At<PF_PixelFloat>(x, y) = {p.alpha / 255.0f, p.red / 255.0f, p.green / 255.0f,
                                      p.blue / 255.0f};
    }
  return deep;
}

TEST_F(Media, AMovieHoldsEveryFrameAtTheCompositionsExactRate) {
  struct Case {
    const char* name;
    FrameFormat format;
    A_u_long scale;
    A_long duration;
    Depth depth;
    const char* codec;
    bool alpha;
  };
  // The rate is scale over duration: 30000 / 1001 has no exact decimal form, and 25000 / 1000 is
  // 25 in unreduced terms.
  const Case cases[] = {
      {"ring.mp4", FrameFormat::kMp4, 30000, 1001, Depth::k8, "h264", false},
      {"ring.mov", FrameFormat::kMov, 25000, 1000, Depth::k32, "prores", true},
      {"rle.mov", FrameFormat::kMov, 24, 1, Depth::k8, "qtrle", true},
  };
  const int w = 64, h = 48, frames = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieWriter::Settings s;
    s.width = w;
    s.height = h;
    s.time_scale = c.scale;
    s.frame_duration = c.duration;
    // The lossless encoder a .mov falls back to without ProRes.
    if (std::string(c.codec) == "qtrle") s.codec = "qtrle";
    std::string error;
    auto movie = MovieWriter::Open(Path(c.name), c.format, s, &error);
    ASSERT_TRUE(movie) << error;
    for (int n = 0; n < frames; ++n) {
      ASSERT_TRUE(movie->Append(MovieFrame(w, h, n, c.depth).world(), &error)) << error;
      EXPECT_FALSE(fs::exists(Path(c.name)));  // not before it is whole
    }
    ASSERT_TRUE(movie->Finish(&error)) << error;
    // The writer is destroyed before the folder is listed, so the listing also shows anything its
    // destructor leaves behind.
    movie.reset();
    EXPECT_EQ(Names(), std::vector<std::string>{c.name});
    EXPECT_EQ(fs::status(Path(c.name)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    Decoded d;
    ASSERT_TRUE(Decode(Path(c.name), &d));
    EXPECT_EQ(d.frames, frames);
    // Compares the fractions by value, so 25000/1000 equals 25/1 even if the file stores the
    // reduced form.
    EXPECT_EQ(av_cmp_q(d.rate, AVRational{static_cast<int>(c.scale), c.duration}), 0)
        << d.rate.num << "/" << d.rate.den;
    EXPECT_EQ(d.codec, c.codec);
    // The first frame as it was, within what the codec loses; over black without alpha.
    ASSERT_EQ(d.first.size(), static_cast<size_t>(w) * h * 4);
    const OwnedWorld want = MovieFrame(w, h, 0, Depth::k8);
    double error_sum = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const PF_Pixel8 p = want.At<PF_Pixel8>(x, y);
        const uint8_t* q = &d.first[(static_cast<size_t>(y) * w + x) * 4];
        // A movie without alpha shows the frame over black: red 127 in the top quarter is expected
        // as 127 * 128 / 255, about 63.7. With alpha the colour stays straight and alpha is
        // compared as well.
        const double a = c.alpha ? 1.0 : p.alpha / 255.0;
        error_sum +=
            std::abs(q[0] - p.red * a) + std::abs(q[1] - p.green * a) + std::abs(q[2] - p.blue * a);
        if (c.alpha) error_sum += std::abs(q[3] - p.alpha);
      }
    // The mean error per channel must stay under 3 steps of 255; without alpha that is a sum below
    // 64 * 48 * 3 * 3 = 27648.
    EXPECT_LT(error_sum / (w * h * (c.alpha ? 4 : 3)), 3.0);
    // The next case expects to find its own file alone in the folder.
    fs::remove(Path(c.name));
  }
}

// What a command prints, or empty with *ran false when it cannot be run.
std::string Output(const std::string& command, bool* ran) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  *ran = pipe != nullptr;
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  *ran = pclose(pipe) == 0;
  return out;
}

// Every movie is tagged with what its values are (primaries, transfer, matrix, range), as
// ffprobe reads them, and a player that follows the tags shows the colour rendered: the
// ring's yellow, once read through the wrong matrix as (251, 210, 58) from an untagged .mov.
TEST_F(Media, EveryMovieSaysWhatColourItHolds) {
  bool ran = false;
  Output("ffprobe -version >/dev/null 2>&1", &ran);
  if (!ran) GTEST_SKIP() << "ffprobe is not installed (scripts/setup installs ffmpeg)";
  struct Case {
    const char* name;
    FrameFormat format;
    const char* codec;
    const char* tags;
  };
  const Case cases[] = {
      {"h264.mp4", FrameFormat::kMp4, "",
       "color_range=tv\ncolor_space=bt709\ncolor_transfer=bt709\ncolor_primaries=bt709\n"},
      {"prores.mov", FrameFormat::kMov, "",
       "color_range=tv\ncolor_space=bt709\ncolor_transfer=bt709\ncolor_primaries=bt709\n"},
      // QuickTime's colour atom has no range, nor does Animation's bitstream: RGB is full
      // range by definition.
      {"rle.mov", FrameFormat::kMov, "qtrle",
       "color_range=unknown\ncolor_space=gbr\ncolor_transfer=bt709\ncolor_primaries=bt709\n"},
  };
  const int w = 64, h = 48;
  OwnedWorld yellow(w, h, Depth::k8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) yellow.At<PF_Pixel8>(x, y) = {255, 255, 204, 51};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieWriter::Settings s;
    s.width = w;
    s.height = h;
    s.codec = c.codec;
    std::string error;
    auto movie = MovieWriter::Open(Path(c.name), c.format, s, &error);
    ASSERT_TRUE(movie) << error;
    for (int n = 0; n < 2; ++n) ASSERT_TRUE(movie->Append(yellow.world(), &error)) << error;
    ASSERT_TRUE(movie->Finish(&error)) << error;
    const std::string tags = Output(
        "ffprobe -v error -select_streams v:0 -show_entries "
        "stream=color_range,color_space,color_transfer,color_primaries -of default=nw=1 '" +
            Path(c.name) + "'",
        &ran);
    ASSERT_TRUE(ran);
    EXPECT_EQ(tags, c.tags);
    const std::string rgb = Output(
        "ffmpeg -v error -i '" + Path(c.name) + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -", &ran);
    ASSERT_TRUE(ran);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3);
    const auto* centre = reinterpret_cast<const uint8_t*>(rgb.data()) + (h / 2 * w + w / 2) * 3;
    EXPECT_NEAR(centre[0], 255, 2);
    EXPECT_NEAR(centre[1], 204, 2);
    EXPECT_NEAR(centre[2], 51, 2);
  }
}

// Every movie that cannot be made says why and leaves no file, partial or temporary.
TEST_F(Media, AMovieThatCannotBeWrittenSaysWhyAndLeavesNothing) {
  MovieWriter::Settings s;
  s.width = 32;
  s.height = 32;
  struct Case {
    const char* name;
    FrameFormat format;
    int width;
    const char* codec;
    bool append;  // a frame of another size
    const char* message;
  };
  const Case cases[] = {
      {"a.mp4", FrameFormat::kMp4, 33, "", false,
       "H.264 in 4:2:0 needs an even width and height, not 33 x 32"},
      {"b.mov", FrameFormat::kMov, 32, "no_such_encoder", false,
       "the ProRes 4444 encoder no_such_encoder is not in this machine's FFmpeg libraries"},
      {"c.png", FrameFormat::kPng, 32, "", false, "not a movie format"},
      {"missing/d.mov", FrameFormat::kMov, 32, "", false, "cannot write in"},
      {"e.mov", FrameFormat::kMov, 32, "", true, "frame 0 is 16 x 16, the movie 32 x 32"},
      {"f.mp4", FrameFormat::kMp4, 32, "", false, "no frame was rendered into the movie"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.width = c.width;
    s.codec = c.codec;
    std::string error;
    auto movie = MovieWriter::Open(Path(c.name), c.format, s, &error);
    if (movie && c.append) {
      EXPECT_FALSE(movie->Append(OwnedWorld(16, 16, Depth::k8).world(), &error));
    } else if (movie) {
      EXPECT_FALSE(movie->Finish(&error));
    }
    movie.reset();
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(error.find(Path(c.name) + ": "), 0u) << error;
    EXPECT_TRUE(Names().empty());
  }
  // A movie stopped while it is finished is removed, and the one it was to replace stays.
  for (const bool during_append : {false, true}) {
    SCOPED_TRACE(during_append ? "stopped in a frame" : "stopped in its finish");
    std::ofstream(Path("h.mov")) << "the movie that was there";
    std::atomic<bool> stop{false};
    s.width = 32;
    s.codec.clear();
    s.should_stop = [&stop] { return stop.load(); };
    std::string error;
    auto movie = MovieWriter::Open(Path("h.mov"), FrameFormat::kMov, s, &error);
    ASSERT_TRUE(movie) << error;
    ASSERT_TRUE(movie->Append(OwnedWorld(32, 32, Depth::k8).world(), &error)) << error;
    stop = true;
    EXPECT_FALSE(during_append ? movie->Append(OwnedWorld(32, 32, Depth::k8).world(), &error)
                               : movie->Finish(&error));
    EXPECT_EQ(error, Path("h.mov") + ": stopped before the movie was finished");
    movie.reset();
    EXPECT_EQ(Names(), std::vector<std::string>{"h.mov"});
    std::ifstream in(Path("h.mov"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the movie that was there");
    fs::remove(Path("h.mov"));
  }
  s.should_stop = nullptr;
  // A movie left unfinished is removed.
  s.width = 32;
  s.codec.clear();
  std::string error;
  auto movie = MovieWriter::Open(Path("g.mov"), FrameFormat::kMov, s, &error);
  ASSERT_TRUE(movie) << error;
  ASSERT_TRUE(movie->Append(OwnedWorld(32, 32, Depth::k8).world(), &error)) << error;
  movie.reset();
  EXPECT_TRUE(Names().empty());
}

// Writes a movie and an image under a file size limit, as on a disk that fills up: 0 when
// both fail and nothing is left in folder.
int WriteWhileFull(const std::string& folder) {
  // By default the signal for passing the size limit ends the process. Ignored, it lets the write
  // return an error, as a full disk does.
  std::signal(SIGXFSZ, SIG_IGN);
  // The hard limit is lowered too, and an ordinary process cannot raise it again, so this function
  // must run in a process of its own.
  rlimit limit{20000, 20000};
  setrlimit(RLIMIT_FSIZE, &limit);
  MovieWriter::Settings s;
  s.width = 256;
  s.height = 256;
  std::string error;
  auto movie = MovieWriter::Open(folder + "/full.mov", FrameFormat::kMov, s, &error);
  bool ok = movie != nullptr;
  // Stops at the first frame that fails. Output may be buffered, so the limit can also show up
  // only in Finish, which is called only if every frame went in.
  for (int n = 0; ok && n < 20; ++n) {
    ok = movie->Append(MovieFrame(256, 256, n, Depth::k8).world(), &error);
  }
  ok = ok && movie->Finish(&error);
  movie.reset();
  // Both messages go to stderr because that is the output the death test matches.
  std::fprintf(stderr, "%s\n", error.c_str());
  OwnedWorld noise(256, 256, Depth::k8);
  // Random colours barely compress, and four 16-bit channels of 256 x 256 pixels take 524288
  // bytes, so the image cannot fit within the limit.
  std::mt19937 rng(3);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      noise.At<PF_Pixel8>(x, y) = {255, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                   static_cast<uint8_t>(rng())};
  const bool image = WriteFrameImage(noise.world(), folder + "/full.tif", 16, &error);
  std::fprintf(stderr, "%s\n", error.c_str());
  return !ok && !image && fs::is_empty(folder) ? 0 : 1;
}

TEST_F(Media, AFullDiskFailsTheWriteAndLeavesNothing) {
  // This style starts the test program afresh for the child instead of only forking it, which
  // matters when libraries may already have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The size limit and the ignored signal stay in the child. The pattern needs both messages, the
  // movie's before the image's, and the exit code says that nothing was left.
  EXPECT_EXIT(std::exit(WriteWhileFull(dir_.string())), ::testing::ExitedWithCode(0),
              "full.mov: cannot write.*\n.*full.tif: cannot write");
}

}  // namespace
}  // namespace tavro::host
