// Project files: reading, writing, masks, and the clear message a bad one gets.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/core/files.h"
#include "host/core/text.h"
#include "host/media/image_read.h"
#include "host/project/json_read.h"
#include "host/project/project.h"
#include "host/project/project_masks.h"
#include "host/project/project_params.h"
#include "host/session/session.h"
#include "tests/test_session.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class ProjectFiles : public ::testing::Test {
 protected:
  // The folder name joins the test's name and the process id, so tests running at once in separate
  // processes do not share files. An earlier run that crashed may have left the same name behind,
  // hence the removal before the folder is made.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("tavro-project-" + std::string(info->name()) + "-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // GoogleTest calls this after a failed ASSERT too, so a test may return early without clearing
  // its files.
  void TearDown() override { fs::remove_all(dir_); }

  // The name may hold folders, as in "project/p.json", and they are made first. Binary mode keeps
  // NUL bytes and line ends as given. The stream is a temporary that closes at the end of its
  // statement, so the file is complete before the path is handed back.
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  // Gives null when the project is refused, with the reason in error; tests check the pointer
  // before they use the session.
  static std::unique_ptr<host::Session> Open(const std::string& path, std::string* error) {
    return test::OpenSession(path, error);
  }

  fs::path dir_;
};

// A small valid project; params replaces the effect's values.
std::string ProjectText(const std::string& params) {
  // The params text goes inside the braces as it is, so callers pass members separated by commas
  // and no braces of their own; an empty text gives an empty object. Some tests patch the result
  // by searching for "64", "30," or "#000000", so the first place where each of these occurs must
  // stay where it is.
  return R"j({
  "composition": {"width": 64, "height": 48, "frame_rate": 30, "duration": 30},
  "layers": [
    {"name": "Base", "solid": {"color": "#000000"},
     "masks": [{"name": "Line", "closed": false, "vertices": [[4, 4], [60, 40]]}]},
    {"name": "Dot", "solid": {"color": "#ffffff", "width": 4, "height": 4}}
  ],
  "effect": {"layer": "Base", "params": {)j" +
         params + "}}\n}\n";
}

// Flat curve data built here, in little- or big-endian order.
std::vector<uint8_t> FlatCurve(const std::vector<float>& xy, bool big_endian = false) {
  // Four header words come before the floats. The third is the number of curve points: n points
  // with their tangents make 3n - 2 pairs, so kDip's 14 floats are 7 pairs and (7 + 2) / 3 = 3.
  std::vector<uint32_t> words = {0xC2386814, 1, static_cast<uint32_t>((xy.size() / 2 + 2) / 3), 0};
  for (float f : xy) {
    uint32_t w;
    // Copying the bytes takes the float's bit pattern without breaking the aliasing rules; a cast
    // of the value would round it to an integer instead.
    std::memcpy(&w, &f, 4);
    words.push_back(w);
  }
  std::vector<uint8_t> out;
  // The shift picks which byte of the word goes out first. The word 1 becomes 01 00 00 00 with
  // shifts 0, 8, 16, 24, and 00 00 00 01 with shifts 24, 16, 8, 0.
  for (uint32_t w : words)
    for (int b = 0; b < 4; ++b)
      out.push_back(static_cast<uint8_t>(w >> (big_endian ? 24 - 8 * b : 8 * b)));
  return out;
}

// A three-point curve that dips to 0.25 in the middle.
const std::vector<float> kDip = {0,     1,    0.2f,  1,    0.3f, 0.25f, 0.5f,
                                 0.25f, 0.7f, 0.25f, 0.8f, 1,    1,     1};
// This is the curve of kDip in the readable form. The first point has no "in" and the last no
// "out", which leaves the same 7 pairs in the same order: point, out, in, point, out, in, point.
// Tests compare the two, so change both together.
const char* const kDipPoints =
    R"j({"points": [{"x": 0, "y": 1, "out": [0.2, 1]},
                   {"in": [0.3, 0.25], "x": 0.5, "y": 0.25, "out": [0.7, 0.25]},
                   {"in": [0.8, 1], "x": 1, "y": 1}]})j";

// Both handles must belong to the host of the given store, because its own arb() compares them.
// The result starts as false, so a comparison that fails without setting it counts as a difference
// as well as a test failure.
bool SameCurve(host::ParamStore& store, const host::Param& p, PF_Handle a, PF_Handle b) {
  bool equal = false;
  EXPECT_EQ(store.arb().Compare(p.def.u.arb_d, a, b, &equal), PF_Err_NONE);
  return equal;
}

// A rate equals scale divided by step. 29.97 must become 30000/1001, which is 29.97003, and not
// 2997/100; 12.5 has no whole scale with step 1, so it becomes 25/2.
TEST(ProjectTime, FrameRatesGiveTheModulesTimeBase) {
  struct Case {
    double fps;
    A_u_long scale;
    A_long step;
  };
  const Case cases[] = {{30, 30, 1},           {25, 25, 1},          {29.97, 30000, 1001},
                        {23.976, 24000, 1001}, {59.94, 60000, 1001}, {12.5, 25, 2}};
  for (const Case& c : cases) {
    host::TimeBase t;
    std::string error;
    ASSERT_TRUE(host::TimeBaseForRate(c.fps, &t, &error)) << c.fps;
    EXPECT_EQ(t.time_scale, c.scale) << c.fps;
    EXPECT_EQ(t.time_step, c.step) << c.fps;
  }
  host::TimeBase t;
  std::string error;
  // Zero and negative rates have no time base, and the caller learns this from the return value.
  EXPECT_FALSE(host::TimeBaseForRate(0, &t, &error));
  EXPECT_FALSE(host::TimeBaseForRate(-30, &t, &error));
}

// One rule for every keyframe, of a mask or of a value: a frame read from a file is written
// back as the same number, whole where it was whole.
TEST(ProjectTime, AKeyframeIsWrittenAtTheFrameItWasReadAt) {
  // The fields are scale and step, and a frame's time is frame * step / scale seconds. Frame 10 at
  // 30000/1001 is about 0.33367 s, a value that does not divide back neatly, which is why the way
  // back to "10" needs a test.
  const host::TimeBase k30fps{30, 1}, kNtsc{30000, 1001};
  struct Case {
    host::TimeBase time;
    double frame;
    const char* written;
  };
  // The large frames sit at the edge of a signed 32-bit time. With step 1 that is frame 2147483647
  // itself; with step 1001 it is 2145338, since 2145338 * 1001 = 2147483338 fits and one frame
  // more gives 2147484339, which does not.
  const Case cases[] = {
      {k30fps, 15, "15"},
      {k30fps, 29, "29"},
      {k30fps, 2147483647, "2147483647"},
      {kNtsc, 10, "10"},
      {kNtsc, 2145338, "2145338"},
      {kNtsc, -2145338, "-2145338"},
      // Near a whole frame is not on it: these keep their place.
      {k30fps, 10.0000001, "10.0000001"},
      {k30fps, 1e-7, "1e-07"},
      {k30fps, 0.5, "0.5"},
      {kNtsc, 2.5, "2.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const double seconds = host::KeyframeSeconds(c.time, c.frame, "f");
    const host::ProjectJson written = host::KeyframeFrameJson(c.time, seconds);
    // The dumped text is compared rather than the number, so that 15 written as 15.0 would fail.
    EXPECT_EQ(written.dump(), c.written);
    // Exact equality is meant here: a keyframe must not drift by even one bit when its project is
    // saved and opened again.
    EXPECT_EQ(host::KeyframeSeconds(c.time, written.get<double>(), "f"), seconds);
  }
  // Without a frame rate no keyframe can be read, and a frame is written as a second.
  EXPECT_THROW(host::RequireKeyframeTime(host::TimeBase{0, 1}, "f"), host::JsonProblem);
  EXPECT_EQ(host::KeyframeFrameJson(host::TimeBase{0, 1}, 2).dump(), "2");
}

// Rounding 1e-07 to a whole frame once saved two keyframes at frame 0, a file that did not
// load again.
TEST_F(ProjectFiles, MaskAndValueKeyframesAreSavedAtTheFramesTheyWereReadAt) {
  // Each text is both pasted into the input and compared with the dumped output, so it must be
  // spelled the way the writer spells it: 1e-07, not 1e-7. Frames 0 and 1e-07 are neighbours that
  // rounding would merge, and 2145338 is the last whole frame this rate allows.
  const std::string frames[] = {"0", "1e-07", "2.5", "10", "2145338"};
  std::string mask_keys, scale_keys;
  // The same frames go into a mask and into a value, so one loop checks both writers against one
  // list.
  for (const std::string& f : frames) {
    mask_keys += std::string(mask_keys.empty() ? "" : ", ") + R"j({"frame": )j" + f +
                 R"j(, "vertices": [[0, 0], [9, 9]]})j";
    scale_keys +=
        std::string(scale_keys.empty() ? "" : ", ") + R"j({"frame": )j" + f + R"j(, "value": 50})j";
  }
  const std::string text =
      R"j({"composition": {"width": 64, "height": 48, "frame_rate": "30000/1001"},
          "layers": [{"solid": {}, "masks": [{"keyframes": [)j" +
      mask_keys + R"j(]}]}], "effect": {"params": {"Scale": {"keyframes": [)j" + scale_keys +
      "]}}}}";
  std::string error;
  auto a = Open(Write("in.json", text), &error);
  ASSERT_TRUE(a) << error;
  const std::string saved = (dir_ / "saved.json").string();
  ASSERT_TRUE(a->Save(saved, host::CurveForm::kPoints, &error)) << error;

  // The saved file is read as plain JSON first, so that the written frames are checked on their
  // own and not through the loader that would undo a matching mistake.
  std::ifstream in(saved);
  const host::ProjectJson file = host::ProjectJson::parse(in);
  const auto& written_masks = file["layers"][0]["masks"][0]["keyframes"];
  const auto& written_scale = file["effect"]["params"]["Scale"]["keyframes"];
  ASSERT_EQ(written_masks.size(), std::size(frames));
  ASSERT_EQ(written_scale.size(), std::size(frames));
  for (size_t i = 0; i < std::size(frames); ++i) {
    EXPECT_EQ(written_masks[i]["frame"].dump(), frames[i]);
    EXPECT_EQ(written_scale[i]["frame"].dump(), frames[i]);
  }

  auto b = Open(saved, &error);
  ASSERT_TRUE(b) << error;
  const std::vector<host::Mask> ma = a->masks().Masks(), mb = b->masks().Masks();
  const host::Param &sa = *a->params().Find("Scale"), &sb = *b->params().Find("Scale");
  ASSERT_EQ(mb.at(0).keys.size(), std::size(frames));
  ASSERT_EQ(sb.keys.size(), std::size(frames));
  // The times of both sessions are compared without tolerance, which holds only if the written
  // frame leads back to the very same double.
  for (size_t i = 0; i < std::size(frames); ++i) {
    EXPECT_EQ(ma[0].keys[i].seconds, mb[0].keys[i].seconds) << frames[i];
    EXPECT_EQ(sa.keys[i].seconds, sb.keys[i].seconds) << frames[i];
  }
}

TEST_F(ProjectFiles, SavedAndLoadedAgainTheValuesAreEqual) {
  // The form chooses how curves are written on saving; the input stays the same, so each pass must
  // end with equal values whichever form the file used.
  for (const char* form : {"points", "hex", "base64"}) {
    SCOPED_TRACE(form);
    std::string error;
    // The input mixes the ways a value can be given: a plain number, a choice, a layer and a mask
    // by name, numeric keyframes, and one curve parameter whose first keyframe is points and whose
    // second is big-endian hex.
    const std::string text = ProjectText(
        R"j("Repetitions": 9, "Offset": "Position", "Layer": "Dot", "Mask Path": "Line",
            "Phase": {"keyframes": [{"frame": 0, "value": 0}, {"frame": 29, "value": 270}]},
            "Size (TS)": {"keyframes": [{"frame": 0, "value": )j" +
        std::string(kDipPoints) + R"j(}, {"frame": 10, "value": {"hex": ")j" +
        host::HexEncode(FlatCurve(kDip, true)) + R"j("}}]})j");
    auto a = Open(Write("in.json", text), &error);
    ASSERT_TRUE(a) << error;
    host::CurveForm curve_form;
    ASSERT_TRUE(host::CurveFormFromName(form, &curve_form));
    const std::string saved = (dir_ / "out" / "saved.json").string();
    fs::create_directories(dir_ / "out");
    ASSERT_TRUE(a->Save(saved, curve_form, &error)) << error;
    auto b = Open(saved, &error);
    ASSERT_TRUE(b) << error;

    for (const auto& pa : a->params().All()) {
      // Parameters that carry no value have nothing to compare and are passed over.
      if (!pa->HasValue()) continue;
      SCOPED_TRACE(pa->UiName());
      // Both sessions hold the same effect, so a parameter is matched by its index.
      const host::Param& pb = *b->params().At(pa->index);
      ASSERT_EQ(pa->keys.size(), pb.keys.size());
      // A parameter with keyframes is compared by those alone, so the plain value is dropped from
      // the list when there are any. The key counts were asserted equal just before, which keeps
      // the indexing of pb.keys within range.
      std::vector<std::pair<host::ParamValue, host::ParamValue>> values = {{pa->value, pb.value}};
      if (!pa->keys.empty()) values.clear();
      for (size_t k = 0; k < pa->keys.size(); ++k) {
        EXPECT_NEAR(pa->keys[k].seconds, pb.keys[k].seconds, 1e-9);
        values.push_back({pa->keys[k].value, pb.keys[k].value});
      }
      for (auto& [va, vb] : values) {
        if (!pa->IsArbitrary()) {
          EXPECT_EQ(va.number, vb.number);
          continue;
        }
        // Compared in b's host: a's value, flattened there and unflattened here.
        std::vector<uint8_t> flat;
        // A curve handle belongs to the session that made it and cannot be handed to the other
        // one's comparison. The flat bytes are what can cross: a flattens its curve, b unflattens
        // it into a handle of its own and compares that with what it loaded.
        ASSERT_EQ(a->params().arb().Flatten(pa->def.u.arb_d, va.arb, &flat), PF_Err_NONE);
        PF_Handle copy = nullptr;
        ASSERT_EQ(b->params().arb().Unflatten(pb.def.u.arb_d, flat, &copy), PF_Err_NONE);
        EXPECT_TRUE(SameCurve(b->params(), pb, copy, vb.arb));
        // Unflatten made this handle for the test, not for a parameter, so the test gives it back
        // to the store it came from.
        b->params().Dispose(pb, copy);
      }
    }
  }
}

TEST_F(ProjectFiles, CurvesLoadInEitherByteOrder) {
  struct Case {
    const char* what;
    std::string value;
  };
  const Case cases[] = {
      {"hex, this machine's order",
       R"j({"hex": ")j" + host::HexEncode(FlatCurve(kDip)) + R"j("})j"},
      {"hex, big-endian", R"j({"hex": ")j" + host::HexEncode(FlatCurve(kDip, true)) + R"j("})j"},
      {"base64, big-endian",
       R"j({"base64": ")j" + host::Base64Encode(FlatCurve(kDip, true)) + R"j("})j"},
  };
  // The curve given as points in "Opacity (TP)" is the reference. Each pass loads the same curve
  // as bytes into "Size (TP)" and expects the two to be equal, so a wrong byte order would show as
  // a difference or as a refused project.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const std::string text = ProjectText(R"j("Opacity (TP)": )j" + std::string(kDipPoints) +
                                         R"j(, "Size (TP)": )j" + c.value);
    auto s = Open(Write("curve.json", text), &error);
    ASSERT_TRUE(s) << error;
    host::ParamStore& store = s->params();
    const host::Param& opacity = *store.Find("Opacity (TP)");
    const host::Param& size = *store.Find("Size (TP)");
    EXPECT_TRUE(SameCurve(store, size, opacity.value.arb, size.value.arb));
  }
}

TEST_F(ProjectFiles, ABadProjectGetsOneClearMessage) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> expected;  // all in the message, after the file's name
  };
  const auto params = [](const std::string& p) { return ProjectText(p); };
  // Hex takes two digits a byte, so position 8 is byte 4, the lowest byte of the second
  // little-endian word. Putting "02" there turns that word from 1 into 2 and leaves the rest of
  // the curve as it was.
  const std::string bad_version = host::HexEncode(FlatCurve(kDip)).replace(8, 2, "02");
  // Where a case patches the text, it changes the first match only: "64" is the width, and "30,"
  // is the frame rate because the duration's 30 is followed by a brace. "1000999/1000" is
  // 1000.999, just over the limit. At 30 fps one frame is one time unit, so frame 2147483648 is
  // the first past the 32-bit range.
  const Case cases[] = {
      {"malformed JSON", "{\n  \"composition\": {\"width\": 64,,\n", {":2:", "malformed JSON"}},
      {"not an object", "[1, 2]", {"the top level", "expected an object"}},
      {"unknown key",
       R"j({"composition": {}, "layers": [], "effect": {}, "render": 1})j",
       {"unknown key \"render\""}},
      {"bad width",
       params("").replace(params("").find("64"), 2, "0"),
       {"composition.width", "outside 1 to 30000"}},
      {"a frame rate as text just above 1000",
       params("").replace(params("").find("30,"), 2, R"j("1000999/1000")j"),
       {"composition.frame_rate", "\"1000999/1000\" is not a positive rate up to 1000"}},
      {"missing image",
       R"j({"composition": {"width": 8, "height": 8, "frame_rate": 30},
           "layers": [{"image": "nowhere.png"}], "effect": {}})j",
       {"layers[0].image", "nowhere.png", "cannot open"}},
      {"bad mask",
       R"j({"composition": {"width": 8, "height": 8, "frame_rate": 30},
           "layers": [{"solid": {}, "masks": [{"vertices": 3}]}], "effect": {}})j",
       {"layers[0].masks[0]", "vertices"}},
      {"unknown parameter",
       params(R"j("Repetitons": 4)j"),
       {"effect.params[\"Repetitons\"]", "unknown parameter", "did you mean \"Repetitions\""}},
      {"wrong type",
       params(R"j("Repetitions": "many")j"),
       {"effect.params[\"Repetitions\"]", "expected a number, got string"}},
      {"out of range",
       params(R"j("Repetitions": 10001)j"),
       {"effect.params[\"Repetitions\"]", "outside the valid range 0 to 10000"}},
      {"not whole", params(R"j("Repetitions": 2.5)j"), {"not a whole number"}},
      {"no such choice",
       params(R"j("Offset": "Middle")j"),
       {"effect.params[\"Offset\"]", "\"Middle\" is not a choice (Position, Anchor Point)"}},
      {"no such layer", params(R"j("Layer": "Nobody")j"), {"no layer is called \"Nobody\""}},
      {"no such mask", params(R"j("Mask Path": 2)j"), {"mask 2 does not exist"}},
      {"keyframes where the value cannot vary",
       params(R"j("Fixed Start Point": {"keyframes": [{"frame": 0, "value": true}]})j"),
       {"effect.params[\"Fixed Start Point\"]", "cannot be keyframed"}},
      {"two keyframes at one frame",
       params(R"j("Scale": {"keyframes": [{"frame": 3, "value": 1}, {"frame": 3, "value": 2}]})j"),
       {"keyframes[1].frame", "a second keyframe at frame 3"}},
      {"a keyframe at a time the module cannot be asked for",
       params(R"j("Repetitions": {"keyframes": [{"frame": 1e300, "value": 1}]})j"),
       {"effect.params[\"Repetitions\"].keyframes[0].frame",
        "frame 1e+300 is beyond the times the module can be asked for (frames -2147483648 to "
        "2147483647 at this frame rate)"}},
      {"a mask keyframe at a time the module cannot be asked for",
       R"j({"composition": {"width": 8, "height": 8, "frame_rate": 30},
           "layers": [{"solid": {}, "masks": [{"keyframes": [
             {"frame": 2147483648, "vertices": [[0, 0]]}]}]}], "effect": {}})j",
       {"layers[0].masks[0].keyframes[0].frame", "beyond the times the module can be asked for"}},
      {"a curve the module refuses",
       params(R"j("Opacity (TP)": {"hex": ")j" + bad_version + "\"}"),
       {"effect.params[\"Opacity (TP)\"]", "the module refused the curve", "514"}},
      {"a curve going backwards",
       params(R"j("Opacity (TP)": {"points": [{"x": 0, "y": 1}, {"x": 0.6, "y": 1},
                                             {"x": 0.4, "y": 1}, {"x": 1, "y": 1}]})j"),
       {"not a usable curve", "x decreases"}},
      {"a curve of one point",
       params(R"j("Size (TS)": {"points": [{"x": 0, "y": 1}]})j"),
       {"effect.params[\"Size (TS)\"].points", "1 points; a curve has 2 to 100"}},
      {"a curve as a number", params(R"j("Size (TS)": 1)j"), {"expected a curve"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The name is used again in each pass; opening the stream for output empties the file, so
    // nothing of the case before remains.
    const std::string path = Write("bad.json", c.text);
    std::string error;
    EXPECT_FALSE(Open(path, &error));
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // message begins with the file's path and a colon.
    EXPECT_EQ(error.rfind(path + ":", 0), 0u) << error;
    // The message has to stay on one line, even when the project text it complains about spans
    // several.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    for (const std::string& e : c.expected) EXPECT_NE(error.find(e), std::string::npos) << error;
  }
}

TEST_F(ProjectFiles, ImagesAreFoundNextToTheProjectAndKeptOnSave) {
  // A 3 x 2 RGB image, written with libpng's simplified interface.
  const uint8_t pixels[3 * 2 * 3] = {255, 0,  0,  0,  255, 0,  0,  0,  255,
                                     10,  20, 30, 40, 50,  60, 70, 80, 90};
  // libpng's simplified interface expects the structure zeroed and its version set before the
  // first call, which the braces and the next line do.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 3;
  image.height = 2;
  image.format = PNG_FORMAT_RGB;
  fs::create_directories(dir_ / "project" / "images");
  const std::string png = (dir_ / "project" / "images" / "dots.png").string();
  // The zeros mean no conversion to 8 bits and rows packed without padding; the null is for a
  // colour map, which an RGB image does not have.
  ASSERT_TRUE(png_image_write_to_file(&image, png.c_str(), 0, pixels, 0, nullptr));

  const std::string text = R"j({"composition": {"width": 8, "height": 8, "frame_rate": 30},
      "layers": [{"name": "Dots", "image": "images/dots.png"}], "effect": {}})j";
  host::Project project;
  std::string error;
  ASSERT_TRUE(host::LoadProject(Write("project/p.json", text), &project, &error)) << error;
  ASSERT_EQ(project.layers.size(), 1u);
  EXPECT_EQ(project.layers[0].width, 3);
  EXPECT_EQ(project.layers[0].height, 2);
  // This asks the file system whether both paths lead to one file, so the loader is free to spell
  // the path differently from the test.
  EXPECT_TRUE(fs::equivalent(project.layers[0].image_path, png));

  host::Rgba16Image read;
  ASSERT_TRUE(host::ReadRgba16Image(project.layers[0].image_path, &read, &error)) << error;
  ASSERT_EQ(read.rgba.size(), 3u * 2 * 4);
  // Pixels are read as four 16-bit channels, so the last four values are the bottom right pixel,
  // 70, 80, 90 in the file.
  const std::vector<uint16_t> last(read.rgba.end() - 4, read.rgba.end());
  // Multiplying by 257 maps 0 to 255 onto 0 to 65535 exactly: 70 becomes 17990 and 255 would
  // become 65535. The file has no alpha, and the reader fills it in as fully opaque.
  EXPECT_EQ(last, (std::vector<uint16_t>{70 * 257, 80 * 257, 90 * 257, 65535}));

  // Saved elsewhere, the path is rewritten so that it still names the same file.
  const std::string elsewhere = (dir_ / "other" / "copy.json").string();
  fs::create_directories(dir_ / "other");
  // The destination is passed in because image paths are written relative to the folder of the
  // project file: from other/ the image is one level up and then down into project/images/.
  const host::ProjectJson saved = host::ProjectToJson(project, elsewhere);
  EXPECT_EQ(saved["layers"][0]["image"], "../project/images/dots.png");
  host::Project again;
  ASSERT_TRUE(host::ParseProject(saved.dump(), elsewhere, &again, &error)) << error;
  EXPECT_TRUE(fs::equivalent(again.layers[0].image_path, png));

  // Anything that is not a PNG is refused by name.
  Write("project/images/fake.png", "not an image");
  host::Project fake;
  // The search is case-sensitive, so it passes over the name "Dots" and cuts at the file name,
  // right after "images/". The path argument tells the parser which folder the image path is
  // relative to.
  EXPECT_FALSE(
      host::ParseProject(text.substr(0, text.find("dots")) + "fake.png\"}], \"effect\": {}}",
                         (dir_ / "project" / "p.json").string(), &fake, &error));
  EXPECT_NE(error.find("not a PNG image"), std::string::npos) << error;
}

// A saved project reads back as the same values, so saving it again writes the same text:
// a colour that only looks like a byte is kept as the number it is. What cannot be written
// as it is (a path that is not UTF-8) is refused, and nothing is written.
TEST_F(ProjectFiles, ASaveLoadsAgainToTheSameTextOrIsRefused) {
  std::string error;
  std::string text = ProjectText(R"j("Scale": {"keyframes": [{"frame": 0.1, "value": 5},
                                                  {"frame": 3.3333333333333335, "value": 6}]})j");
  // The nine characters include the quotes, so the whole string is swapped for an array. The
  // number is 251 / 255, a channel that would round to a byte without visible loss, and so one
  // that a writer might be tempted to shorten to hex.
  text.replace(text.find("\"#000000\""), 9, "[0.9843137254901961, 0, 0]");
  auto a = Open(Write("in.json", text), &error);
  ASSERT_TRUE(a) << error;
  const std::string first = (dir_ / "first.json").string(),
                    second = (dir_ / "second.json").string();
  ASSERT_TRUE(a->Save(first, host::CurveForm::kPoints, &error)) << error;
  auto b = Open(first, &error);
  ASSERT_TRUE(b) << error;
  // Exact equality again: the colour must come back as the same double, not as the nearest one a
  // shorter text would give.
  EXPECT_EQ(b->project().layers[0].color[0], 0.9843137254901961);
  ASSERT_TRUE(b->Save(second, host::CurveForm::kPoints, &error)) << error;
  std::ifstream f1(first), f2(second);
  // Both files are read whole and compared as bytes, so key order, spacing and the spelling of
  // numbers must all be stable from the first save on.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f1), {}),
            std::string(std::istreambuf_iterator<char>(f2), {}));

  // An image in a folder whose name is not UTF-8, saved from elsewhere.
  fs::create_directories(dir_ / "images\xff");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = image.height = 1;
  image.format = PNG_FORMAT_GRAY;
  const uint8_t pixel = 7;
  const std::string png = (dir_ / "images\xff" / "dot.png").string();
  ASSERT_TRUE(png_image_write_to_file(&image, png.c_str(), 0, &pixel, 0, nullptr));
  // The project sits in the same folder as its image and names it as "dot.png" only, so its own
  // text is valid UTF-8 and it loads. The bad byte comes in when the project is saved one level
  // up, since the path must then include the folder's name.
  const std::string in_folder = Write("images\xff/p.json", R"j({"composition": {"width": 8,
      "height": 8, "frame_rate": 30}, "layers": [{"image": "dot.png"}], "effect": {}})j");
  auto c = Open(in_folder, &error);
  ASSERT_TRUE(c) << error;
  const std::string out = (dir_ / "out.json").string();
  EXPECT_FALSE(c->Save(out, host::CurveForm::kPoints, &error));
  EXPECT_EQ(error, out + ": cannot save: the text at layers[0].image is not UTF-8") << error;
  // The refusal must come before the destination is created, or a failed save would leave a file
  // behind.
  EXPECT_FALSE(fs::exists(out));
}

// A small file whose header declares a huge image cannot hold its pixels: it is refused
// before the memory for them is taken.
TEST_F(ProjectFiles, APngTooShortForItsSizeIsRefusedBeforeItsPixels) {
  std::string png = "\x89PNG\r\n\x1a\n";
  // Builds one PNG chunk: length, type, data, CRC. The length counts the data alone, while the CRC
  // covers type and data together. The CRCs must be right, so that the file is refused for its
  // size and not for a broken checksum.
  const auto chunk = [&](const std::string& type, const std::string& data) {
    // PNG numbers have their most significant byte first, so the shifts run 24, 16, 8, 0.
    const auto word = [&](uint32_t w) {
      for (int s = 24; s >= 0; s -= 8) png += static_cast<char>((w >> s) & 0xFF);
    };
    word(static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    png += body;
    word(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  // The length is given because the bytes include NULs, at which a plain literal would end; the
  // first byte is already one.
  const std::string side = std::string("\x00\x00\x40\x00", 4);  // 16384
  // The five bytes after width and height are bit depth 8, colour type 6 (RGBA), and zeros for
  // compression, filter and interlace. That declares 16384 * 16384 * 4 bytes, which is 1 GiB of
  // pixels, against 64 bytes of data below.
  chunk("IHDR", side + side + std::string("\x08\x06\x00\x00\x00", 5));
  chunk("IDAT", std::string(64, 'x'));
  chunk("IEND", "");
  const std::string path = Write("huge.png", png);
  host::ImageHeader header;
  std::string error;
  // The header by itself is well formed and can be read; only the request for the pixels is turned
  // down.
  ASSERT_TRUE(host::ReadImageHeader(path, &header, &error)) << error;
  EXPECT_EQ(header.width, 16384);
  host::Rgba16Image image;
  EXPECT_FALSE(host::ReadRgba16Image(path, &image, &error));
  EXPECT_NE(error.find("too short for the image its header declares"), std::string::npos) << error;
}

TEST_F(ProjectFiles, SavingNeverLeavesAHalfWrittenFile) {
  const std::string path = Write("keep.json", "old contents");
  std::string error;
  ASSERT_TRUE(host::WriteFileAtomically(path, "new contents\n", &error)) << error;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "new contents");
  // Each regular file adds one to the count, so a temporary file that was not renamed or removed
  // would make it 2.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary file left beside it

  // The parent folder is not made on the caller's behalf: the write fails, names the path, and
  // leaves the folder missing.
  const std::string nowhere = (dir_ / "missing" / "out.json").string();
  EXPECT_FALSE(host::WriteFileAtomically(nowhere, "x", &error));
  EXPECT_NE(error.find(nowhere), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace tavro

// ---- masks in project files --------------------------------------------------------------

namespace tavro::host {
namespace {

using nlohmann::json;

const TimeBase k30fps{30, 1};
const TimeBase kNtsc{30000, 1001};  // 29.97 fps: the module's times reach 2145338 frames

// A mask of n vertices, open or closed.
json MaskOf(size_t n, bool closed) {
  // The vertices are (0, 0), (1, 0), (2, 0) and so on. The first entry of each pair is a number,
  // so the JSON library appends it as a two-element array and not as a key with its value.
  json m = {{"closed", closed}, {"vertices", json::array()}};
  for (size_t i = 0; i < n; ++i) m["vertices"].push_back({i, 0});
  // The explicit array() makes a list with one mask in it; plain braces around a single JSON value
  // can be taken as a copy of that value.
  return json::array({m});
}

TEST(ProjectMasks, ReadsTangentsKeyframesAndDefaultsAndWritesThemBack) {
  const json in = json::parse(R"([
    {"name": "Outline", "closed": false, "inverted": true,
     "vertices": [{"x": 10, "y": 20, "in": [5, 20], "out": [15, 25]}, [30, 40], {"x": 1, "y": 2}]},
    {"keyframes": [{"frame": 45, "vertices": [[0, 0], [9, 9]]},
                   {"frame": 15, "vertices": [[1, 1], [8, 8]]}]}
  ])");
  std::vector<Mask> masks;
  std::string error;
  ASSERT_TRUE(MasksFromJson(in, k30fps, "layers[0].masks", &masks, &error)) << error;
  ASSERT_EQ(masks.size(), 2u);
  const Mask& a = masks[0];
  EXPECT_EQ(a.name, "Outline");
  EXPECT_FALSE(a.closed);
  EXPECT_TRUE(a.inverted);
  // A mask given by "vertices" is held as one with a single key, so code that reads masks has just
  // one shape to deal with.
  ASSERT_EQ(a.keys.size(), 1u);
  const MaskVertex& v = a.keys[0].vertices[0];
  EXPECT_EQ(std::vector<double>({v.x, v.y, v.in_x, v.in_y, v.out_x, v.out_y}),
            std::vector<double>({10, 20, 5, 20, 15, 25}));
  const MaskVertex& w = a.keys[0].vertices[1];  // no tangents: on the vertex
  EXPECT_EQ(std::vector<double>({w.in_x, w.in_y, w.out_x, w.out_y}),
            std::vector<double>({30, 40, 30, 40}));
  const Mask& b = masks[1];
  // A mask without a name is called after its place in the list, counted from 1, and it is closed
  // and not inverted unless the file says otherwise.
  EXPECT_EQ(b.name, "Mask 2");
  EXPECT_TRUE(b.closed);
  EXPECT_FALSE(b.inverted);
  ASSERT_EQ(b.keys.size(), 2u);  // sorted by time, frames in seconds
  EXPECT_DOUBLE_EQ(b.keys[0].seconds, 0.5);
  EXPECT_DOUBLE_EQ(b.keys[1].seconds, 1.5);
  // The file lists frame 45 before frame 15. Seeing x = 1 in the first key shows that the vertices
  // moved along with their time when the keys were sorted.
  EXPECT_EQ(b.keys[0].vertices[0].x, 1);

  const json out = MasksToJson(masks, k30fps);
  EXPECT_EQ(out[1]["keyframes"][0]["frame"], 15);
  // A tangent lying on its vertex is left out on writing, since reading puts it back there by
  // default.
  EXPECT_FALSE(out[0]["vertices"][1].contains("in"));
  std::vector<Mask> again;
  ASSERT_TRUE(MasksFromJson(out, k30fps, "masks", &again, &error)) << error << "\n" << out.dump();
  // Comparing JSON with JSON shows that reading and writing settle: what was written, read and
  // written again is the same document.
  EXPECT_EQ(MasksToJson(again, k30fps), out);
}

TEST(ProjectMasks, BadMasksGetOneMessageNamingThePlace) {
  struct Case {
    json masks;
    TimeBase time;
    const char* message;
  };
  // Messages are compared in full, so changing a word in the reader means changing it here. The
  // vertex limits differ by one because closing a mask uses one more: 9998 + 1 = 9999. At
  // 30000/1001, frame -2145339 times 1001 falls below the 32-bit range.
  const Case cases[] = {
      {json::parse(R"({"vertices": []})"), k30fps,
       "L.masks: expected an array of masks, got object"},
      {json::parse("[3]"), k30fps, "L.masks[0]: expected a mask object, got number"},
      {json::parse(R"([{"name": "m"}])"), k30fps,
       "L.masks[0]: has no vertices (give \"vertices\" or \"keyframes\")"},
      {json::parse(R"([{"vertices": []}])"), k30fps,
       "L.masks[0].vertices: a mask needs at least one vertex"},
      {MaskOf(10000, false), k30fps,
       "L.masks[0].vertices: 10000 vertices; an open mask has at most 9999"},
      {MaskOf(9999, true), k30fps,
       "L.masks[0].vertices: 9999 vertices; a closed mask has at most 9998 (closing it takes "
       "one vertex more)"},
      {json::parse(R"([{"vertices": [[0, 0], {"x": "1", "y": 2}]}])"), k30fps,
       "L.masks[0].vertices[1].x: expected a number, got string"},
      {json::parse(R"([{"vertices": [{"x": 1, "y": 2, "in": [1, 2, 3]}]}])"), k30fps,
       "L.masks[0].vertices[0].in: expected [x, y], got 3 values"},
      {json::parse(R"([{"vertices": [[0, null]]}])"), k30fps,
       "L.masks[0].vertices[0][1]: expected a number, got null"},
      {json::parse(R"([{"vertices": [{"x": 1}]}])"), k30fps,
       "L.masks[0].vertices[0]: needs \"x\" and \"y\""},
      {json::parse(R"([{"closed": "yes", "vertices": [[0, 0]]}])"), k30fps,
       "L.masks[0].closed: expected true or false, got string"},
      {json::parse(R"([{"name": 7, "vertices": [[0, 0]]}])"), k30fps,
       "L.masks[0].name: expected a text, got number"},
      {json::parse(R"([{"inverse": true, "vertices": [[0, 0]]}])"), k30fps,
       "L.masks[0]: unknown key \"inverse\" (expected name, closed, inverted, vertices, "
       "keyframes)"},
      {json::parse(R"([{"vertices": [[0, 0]], "keyframes": []}])"), k30fps,
       "L.masks[0]: give either \"vertices\" or \"keyframes\", not both"},
      {json::parse(R"([{"keyframes": [{"vertices": [[0, 0]]}]}])"), k30fps,
       "L.masks[0].keyframes[0]: needs \"frame\""},
      {json::parse(R"([{"keyframes": [{"frame": 1, "vertices": [[0, 0]]},
                                      {"frame": 1, "vertices": [[1, 1]]}]}])"),
       k30fps, "L.masks[0].keyframes: two keyframes at frame 1"},
      {json::parse(R"([{"keyframes": [{"frame": 1, "vertices": [[0, 0]]}]}])"), TimeBase{0, 1},
       "L.masks[0].keyframes: keyframes need a positive composition frame rate"},
      {json::parse(R"([{"keyframes": [{"frame": 0, "vertices": [[0, 0]]},
                                      {"frame": -2145339, "vertices": [[0, 0]]}]}])"),
       kNtsc,
       "L.masks[0].keyframes[1].frame: frame -2145339 is beyond the times the module can be "
       "asked for (frames -2145338 to 2145338 at this frame rate)"},
  };
  for (const Case& c : cases) {
    // The list starts with one mask in it, so the check for an empty list below shows that a
    // failed read clears the output and does not leave earlier masks in place.
    std::vector<Mask> masks = {Mask{}};
    std::string error;
    EXPECT_FALSE(MasksFromJson(c.masks, c.time, "L.masks", &masks, &error)) << c.message;
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(masks.empty()) << c.message;
  }
  // The limits themselves are allowed.
  std::vector<Mask> masks;
  std::string error;
  EXPECT_TRUE(MasksFromJson(MaskOf(9999, false), k30fps, "L.masks", &masks, &error)) << error;
  EXPECT_TRUE(MasksFromJson(MaskOf(9998, true), k30fps, "L.masks", &masks, &error)) << error;
  // The last frame that fits at this rate is accepted; the refused case above goes one past the
  // same limit on the negative side.
  EXPECT_TRUE(
      MasksFromJson(json::parse(R"([{"keyframes": [{"frame": 2145338, "vertices": [[0, 0]]}]}])"),
                    kNtsc, "L.masks", &masks, &error))
      << error;
}

}  // namespace
}  // namespace tavro::host

// ---- the JSON reader every project goes through ---------------------------------------------

namespace tavro::host {
namespace {

TEST(ProjectJsonReader, RefusesWhatNoDocumentMayHoldAtItsPlace) {
  // The first rule caps the array "masks" of any layer at 2 entries; the [] in the path stands for
  // an index. The low number lets a case go over the limit with three entries.
  const JsonRules rules{{{"layers/[]/masks", 2, "masks"}}, {"effect/params"}};
  struct Case {
    std::string text;
    const char* where;
    const char* text_starts;
  };
  // The place reported for a repeated key is the object that holds it, so "b" and not "b.c". A key
  // that is not a plain word, such as "a b", is written in brackets and quotes. A deep place is
  // cut short with dots, so that the message stays readable.
  const Case cases[] = {
      {R"({"a": 1, "b": {"c": 2, "c": 3}})", "b", "the key \"c\" is given twice"},
      {R"({"effect": {"params": {"Scale": 1, "Scale": 1}}})", "effect.params",
       "the key \"Scale\" is given twice"},
      {R"({"effect": {"params": {"Scale": 1e400}}})", "effect.params[\"Scale\"]",
       "the number 1e400 is too large"},
      {R"([0, -1e999])", "[1]", "the number -1e999 is too large"},
      {"{\"a b\": " + std::string(101, '[') + std::string(101, ']') + "}",
       "[\"a b\"][0][0][0][0][0][0][0][0][0][0][0]...", "nested more than 100 levels deep"},
      {R"({"layers": [{"masks": [1, 2, 3]}]})", "layers[0].masks", "more than 2 masks; at most 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    ProjectJson out;
    JsonParseFailure failure;
    ASSERT_FALSE(ParseJson(c.text, rules, &out, &failure));
    // These texts follow the JSON grammar and are refused for what they hold, which the caller is
    // told apart from text that cannot be parsed.
    EXPECT_FALSE(failure.malformed);
    EXPECT_EQ(failure.problem.where, c.where);
    EXPECT_EQ(failure.problem.text.rfind(c.text_starts, 0), 0u) << failure.problem.text;
  }
  // At its limits, and in the order written.
  ProjectJson out;
  JsonParseFailure failure;
  // One hundred levels are still accepted; the refused case above nests 101 arrays inside an
  // object.
  const std::string deepest = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(ParseJson(deepest, rules, &out, &failure)) << failure.problem.Message();
  ASSERT_TRUE(ParseJson(R"({"layers": [{"masks": [1, 2]}], "b": 1, "a": [true, null]})", rules,
                        &out, &failure));
  // The key "b" stays ahead of "a", so the type keeps the order of the text instead of sorting its
  // keys.
  EXPECT_EQ(out.dump(), R"({"layers":[{"masks":[1,2]}],"b":1,"a":[true,null]})");
  // Text that is not JSON at all is malformed, at its line and column.
  ASSERT_FALSE(ParseJson("{\n  \"a\": \"\xff\"}", rules, &out, &failure));
  EXPECT_TRUE(failure.malformed);
  // Lines count from 1, and the bad byte comes after the first line break.
  EXPECT_EQ(failure.line, 2u);
  EXPECT_EQ(failure.problem.text, "text that is not UTF-8 (a JSON file is UTF-8 text)");
}

// Text after the document is refused wherever it starts, a NUL byte included (the reader
// once stopped at one and took what came before it for the whole text).
TEST(ProjectJsonReader, TextAfterTheDocumentIsMalformedANulByteIncluded) {
  struct Case {
    std::string text;
    size_t line, column;
    const char* reason;
  };
  const Case cases[] = {
      {"{\"a\": 1} x", 1, 10, "syntax error"},
      {std::string("{\"a\": 1}\0 this is not JSON {{{", 31), 1, 9, "a NUL byte"},
      {std::string("{\"a\": 1}\n\0", 10), 2, 1, "a NUL byte"},
      {std::string("{\"a\": \"x\0y\"}", 13), 1, 9, "a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.text));
    ProjectJson out;
    JsonParseFailure failure;
    ASSERT_FALSE(ParseJson(c.text, JsonRules{}, &out, &failure));
    EXPECT_TRUE(failure.malformed);
    EXPECT_EQ(failure.line, c.line);
    EXPECT_EQ(failure.column, c.column);
    EXPECT_EQ(failure.problem.text.rfind(c.reason, 0), 0u) << failure.problem.text;
  }
  ProjectJson out;
  JsonParseFailure failure;
  EXPECT_TRUE(ParseJson("{\"a\": \"x\\u0000y\"} \n", JsonRules{}, &out, &failure));
}

TEST(ProjectJsonReader, TheFirstTextThatIsNotUtf8IsFoundByItsPlace) {
  // The first string is valid, and so is the first list entry, so the search must go down into the
  // list and count to index 1.
  ProjectJson j = {{"ok", "fine"}, {"list", {"also", "bad\xfe"}}};
  EXPECT_EQ(NonUtf8Place(j, ""), "list[1]");
}

TEST(ProjectJsonReader, ASetValueIsJsonWhereItReadsAsJsonAndWithinItsLimits) {
  ProjectJson v;
  std::string error;
  // Text that parses as JSON is taken as that value, and text that does not is taken as a plain
  // string, which saves the user quoting a choice such as Anchor Point.
  ASSERT_TRUE(ValueFromText("12.5", "--set \"Scale\"", &v, &error));
  EXPECT_EQ(v, 12.5);
  ASSERT_TRUE(ValueFromText("Anchor Point", "--set \"Offset\"", &v, &error));
  EXPECT_EQ(v, "Anchor Point");
  // Text that is JSON but breaks a rule is refused and does not fall back to being a string: 1e999
  // must not quietly become the text "1e999". The caller's label opens the message and the place
  // inside the value follows it.
  const char* refused[][2] = {
      {"1e999", "--set \"Scale\": the number 1e999 is too large"},
      {"{\"points\": [{\"x\": 1e999}]}", "--set \"Scale\".points[0].x: the number 1e999"},
      {"{\"hex\": \"00\", \"hex\": \"01\"}", "--set \"Scale\": the key \"hex\" is given twice"},
      {"\xff", "--set \"Scale\": the value \"\\xff\" is not UTF-8 text"},
  };
  for (const auto& [text, message] : refused) {
    EXPECT_FALSE(ValueFromText(text, "--set \"Scale\"", &v, &error)) << text;
    EXPECT_EQ(error.rfind(message, 0), 0u) << error;
  }
}

// Whatever time base, a keyframe is written at a frame that reads back as exactly its time,
// and a rate is written as a base that reads back as the same base.
TEST(ProjectTime, EveryKeyframeAndRateReadsBackExactly) {
  // The bases cover whole and fractional rates and the slowest and fastest ends: 6697/100 is 66.97
  // fps, and 1/10000 is one frame in 10000 seconds.
  const TimeBase bases[] = {{30, 1}, {30000, 1001}, {6697, 100}, {1, 10000}, {1000, 1}};
  // The fixed start makes a failure repeatable from run to run.
  uint64_t state = 12345;
  // A linear congruential generator; unsigned overflow wraps by definition, and that is its
  // modulus. The shift keeps the top 53 bits, as many as a double holds exactly, so the result is
  // at least 0 and below 1.
  const auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 0x1p53;
  };
  for (const TimeBase& t : bases) {
    SCOPED_TRACE(std::to_string(t.time_scale) + "/" + std::to_string(t.time_step));
    for (int i = 0; i < 2000; ++i) {
      // The power of ten runs from -6 to 5, so frames lie between about -50000 and 50000, with
      // many very small ones. Even at step 10000 that is at most 500000000 units, within the
      // 32-bit range, so no frame is refused for being out of reach.
      const double frame = (next() - 0.5) * std::pow(10.0, static_cast<int>(next() * 12) - 6);
      const double seconds = KeyframeSeconds(t, frame, "f");
      const ProjectJson written = KeyframeFrameJson(t, seconds);
      ASSERT_EQ(KeyframeSeconds(t, written.get<double>(), "f"), seconds) << frame;
    }
    // The rate takes the same trip as the keyframes: written, read, and compared by scale and
    // step, since an equal quotient from another pair would give the module different times.
    const TimeBase again = FrameRateFromJson(FrameRateJson(t), "frame_rate");
    EXPECT_EQ(again.time_scale, t.time_scale);
    EXPECT_EQ(again.time_step, t.time_step);
  }
  // A rate a number cannot give is refused rather than saved as 0; as a fraction it is kept.
  TimeBase t;
  std::string error;
  // As a number, 0.0001 is below the smallest rate accepted; the same rate as the fraction 1/10000
  // names its scale and step directly and is kept.
  EXPECT_FALSE(TimeBaseForRate(0.0001, &t, &error));
  EXPECT_NE(error.find("below 0.001"), std::string::npos) << error;
  t = FrameRateFromJson(ProjectJson("1/10000"), "frame_rate");
  EXPECT_EQ(FrameRateJson(t), "1/10000");
  // A rate near an NTSC one that is whole once reduced is the whole rate.
  ASSERT_TRUE(TimeBaseForRate(1000 - 1e-10, &t, &error));
  // The nearest NTSC form of this rate is 1001000/1001, which reduces to 1000/1, so it is written
  // as the whole number.
  EXPECT_EQ(FrameRateJson(t), 1000);
  // The current time is a whole number of the base's units.
  EXPECT_EQ(CurrentFrameProblem({30, 1}, 2), "");
  // With step 2, half a frame is 0.5 * 2 = 1 unit and can be asked for. With step 1 it is half a
  // unit, which lies between two times and is reported.
  EXPECT_EQ(CurrentFrameProblem({25, 2}, 0.5), "");
  EXPECT_NE(CurrentFrameProblem({30, 1}, 0.5).find("between the times"), std::string::npos);
}

}  // namespace
}  // namespace tavro::host
