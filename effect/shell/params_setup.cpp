// PARAMS_SETUP: the 62 declarations, held as one table walked by one loop, and the custom UI.
#include <cstring>
#include <string_view>

#include "effect/core/effect_context.h"
#include "effect/core/param_index.h"
#include "effect/curve/taper_curve.h"
#include "effect/shell/shell_handlers.h"

namespace tavro {
namespace {

// One declaration. Numbers mean what the type gives them: ranges and default for sliders,
// the default for check boxes, paths and popups (1-based); text is a check box's label or a
// popup's choices.
struct ParamRow {
  // Position in the host's parameter array. Fill does not pass it on; it serves the compile-time
  // order check and lets ParamsSetup recognise single rows. The default 0 is the input layer's
  // place, so a row that forgets its index fails that check.
  PF_ParamIndex index = 0;
  A_long id = 0;
  // Decides which member of the definition's union Fill writes.
  PF_ParamType type = PF_Param_RESERVED;
  const char* name = "";
  PF_ParamFlags flags = 0;
  // Floats serve the integer types as well: the largest whole number in the table is 30000, far
  // below 2^24, so the casts back to integers in Fill are exact.
  float valid_min = 0, valid_max = 0, slider_min = 0, slider_max = 0, dephault = 0;
  // Fill stores this pointer rather than the characters, so it must point at text with static
  // lifetime, such as a literal.
  const char* text = nullptr;
  A_short num_choices = 0;
  PF_ParamUIFlags ui_flags = 0;
  A_short ui_width = 0, ui_height = 0;
};

constexpr PF_ParamFlags kCollapse = PF_ParamFlag_COLLAPSE_TWIRLY;
constexpr PF_ParamFlags kFixed = PF_ParamFlag_CANNOT_TIME_VARY;
// Makes the host send PF_Cmd_USER_CHANGED_PARAM when the value changes. The two check boxes that
// carry it are the switches UpdateParamsUI reads; without it, greying and renaming would not
// follow a click at once.
constexpr PF_ParamFlags kSupervise = PF_ParamFlag_SUPERVISE;

constexpr ParamRow Path(PF_ParamIndex i, A_long id, const char* name, float dephault) {
  return {.index = i, .id = id, .type = PF_Param_PATH, .name = name, .dephault = dephault};
}
// Groups nest purely by row order, so each start needs its own GroupEnd further down. A group is
// folded at first unless flags says otherwise; Position Controls passes 0 and opens unfolded.
constexpr ParamRow GroupStart(PF_ParamIndex i, A_long id, const char* name,
                              PF_ParamFlags flags = PF_ParamFlag_START_COLLAPSED) {
  return {.index = i, .id = id, .type = PF_Param_GROUP_START, .name = name, .flags = flags};
}
constexpr ParamRow GroupEnd(PF_ParamIndex i, A_long id) {
  return {.index = i, .id = id, .type = PF_Param_GROUP_END};
}
// A check box has no name of its own; the text beside the box is its label.
constexpr ParamRow CheckBox(PF_ParamIndex i, A_long id, const char* label, bool on,
                            PF_ParamFlags flags = 0) {
  return {.index = i,
          .id = id,
          .type = PF_Param_CHECKBOX,
          .flags = flags,
          .dephault = on ? 1.0f : 0.0f,
          .text = label};
}
// The valid range limits what can be typed, the slider range only what the drag covers. X Offset,
// for example, accepts -10000 to 10000 while its slider spans -200 to 200.
constexpr ParamRow FloatSlider(PF_ParamIndex i, A_long id, const char* name, float valid_min,
                               float valid_max, float slider_min, float slider_max, float dephault,
                               PF_ParamFlags flags = 0) {
  return {.index = i,
          .id = id,
          .type = PF_Param_FLOAT_SLIDER,
          .name = name,
          .flags = flags,
          .valid_min = valid_min,
          .valid_max = valid_max,
          .slider_min = slider_min,
          .slider_max = slider_max,
          .dephault = dephault};
}
// Takes floats so that it can share the row layout, but Fill casts them to A_long, so a fractional
// argument would lose its fraction. Repetitions accepts a typed 0 although its slider starts at 1.
constexpr ParamRow Slider(PF_ParamIndex i, A_long id, const char* name, float valid_min,
                          float valid_max, float slider_min, float slider_max, float dephault,
                          PF_ParamFlags flags = 0) {
  ParamRow row =
      FloatSlider(i, id, name, valid_min, valid_max, slider_min, slider_max, dephault, flags);
  // Without this change of type Fill would write the float slider's union member instead of the
  // integer one.
  row.type = PF_Param_SLIDER;
  return row;
}
constexpr ParamRow Angle(PF_ParamIndex i, A_long id, const char* name, PF_ParamFlags flags = 0) {
  return {.index = i, .id = id, .type = PF_Param_ANGLE, .name = name, .flags = flags};
}
// num_choices must equal the number of entries between the bars in choices, and dephault counts
// from 1. Nothing at compile time compares the count with the text, so change both together.
constexpr ParamRow Popup(PF_ParamIndex i, A_long id, const char* name, const char* choices,
                         A_short num_choices, A_long dephault, PF_ParamFlags flags = 0) {
  return {.index = i,
          .id = id,
          .type = PF_Param_POPUP,
          .name = name,
          .flags = flags,
          .dephault = static_cast<float>(dephault),
          .text = choices,
          .num_choices = num_choices};
}
constexpr ParamRow Layer(PF_ParamIndex i, A_long id, const char* name) {
  return {
      .index = i, .id = id, .type = PF_Param_LAYER, .name = name, .dephault = PF_LayerDefault_NONE};
}
// The rows in which the custom UI draws its curve editors.
constexpr ParamRow Editor(PF_ParamIndex i, A_long id, const char* name) {
  // The row holds no value of its own; PF_PUI_CONTROL asks the host for a custom drawn area of the
  // given width and height.
  return {.index = i,
          .id = id,
          .type = PF_Param_NO_DATA,
          .name = name,
          .ui_flags = PF_PUI_CONTROL,
          .ui_width = 400,
          .ui_height = 80};
}
// The default curve is missing from the row because it lives in a host handle, which a
// compile-time table cannot hold; ParamsSetup creates it just before the parameter is added.
constexpr ParamRow TaperCurveParam(PF_ParamIndex i, A_long id, const char* name) {
  return {.index = i,
          .id = id,
          .type = PF_Param_ARBITRARY_DATA,
          .name = name,
          .flags = kCollapse,
          .ui_flags = PF_PUI_CONTROL,
          .ui_width = 400,
          .ui_height = 120};
}

// A popup's stored value is the entry's position, here 1 for Position and 2 for Anchor Point, so
// reordering or inserting entries would change what saved projects mean.
constexpr const char* kOffsetChoices = "Position|Anchor Point";
// The two literals join into one string of twelve entries. The bar that ends the first one keeps
// Difference and Alpha Add apart.
constexpr const char* kTransferModeChoices =
    "Over|Under|Lighten|Screen|Add|Darken|Multiply|Overlay|Soft Light|Hard Light|Difference|"
    "Alpha Add";
constexpr const char* kMotionBlurChoices = "Low|Medium|High|Extreme|Ridiculous";

// Projects saved by the host name values by these IDs. ID 9 was never given out, 60 and 61
// belong to the overlap group and 62 to the last check box; the path segment group's end
// shares ID 21 with the random scale group's end. Keep every ID as it is.
constexpr ParamRow kParamTable[] = {
    Path(kParamMaskPath, 1, "Mask Path", 1),
    GroupStart(kParamPathSegmentGroup, 2, "Path Segment"),
    CheckBox(kParamCyclePath, 3, "Cycle Path", true),
    FloatSlider(kParamStartPercent, 4, "Start %", 0, 100, 0, 100, 0, kCollapse),
    FloatSlider(kParamEndPercent, 5, "End %", 0, 100, 0, 100, 100, kCollapse),
    Angle(kParamPhase, 6, "Phase"),
    GroupStart(kParamOverlapGroup, 60, "Full Path Overlap Options"),
    CheckBox(kParamFixedStartPoint, 7, "Fixed Start Point", false, kFixed | kSupervise),
    FloatSlider(kParamOverlapAtPercent, 8, "Overlap At %", 0, 100, 0, 100, 0, kCollapse | kFixed),
    GroupEnd(kParamOverlapGroupEnd, 61),
    GroupEnd(kParamPathSegmentGroupEnd, 21),
    Layer(kParamLayer, 10, "Layer"),
    Slider(kParamRepetitions, 11, "Repetitions", 0, 10000, 1, 100, 4),
    CheckBox(kParamAutoOrient, 12, "Auto-Orient", true),
    GroupStart(kParamScaleGroup, 13, "Scale Controls"),
    FloatSlider(kParamScale, 14, "Scale", 0, 1000, 0, 200, 100),
    CheckBox(kParamOpposeAlternate, 15, "Oppose Alternate", false),
    GroupStart(kParamRandomScaleGroup, 16, "Random Instance Scale"),
    CheckBox(kParamXYSeparate, 17, "X & Y Separate", true, kSupervise),
    FloatSlider(kParamXScaleRandom, 18, "X Scale Random", -10000, 10000, 0, 100, 0),
    FloatSlider(kParamYScaleRandom, 19, "Y Scale Random", -10000, 10000, 0, 100, 0),
    Slider(kParamRandomSeedS, 20, "Random Seed (S)", 0, 30000, 0, 100, 0, kCollapse),
    GroupEnd(kParamRandomScaleGroupEnd, 21),
    GroupEnd(kParamScaleGroupEnd, 22),
    GroupStart(kParamPositionGroup, 23, "Position Controls", 0),
    Popup(kParamOffsetMode, 24, "Offset", kOffsetChoices, 2, kOffsetAnchorPoint,
          kCollapse | kFixed),
    FloatSlider(kParamXOffset, 25, "X Offset", -10000, 10000, -200, 200, 0),
    FloatSlider(kParamYOffset, 26, "Y Offset", -10000, 10000, -200, 200, 0),
    GroupStart(kParamRandomOffsetGroup, 27, "Random Instance Offset"),
    FloatSlider(kParamXOffsetRandom, 28, "X Offset Random", -10000, 10000, 0, 100, 0),
    FloatSlider(kParamYOffsetRandom, 29, "Y Offset Random", -10000, 10000, 0, 100, 0),
    Slider(kParamRandomSeedP, 30, "Random Seed (P)", 0, 30000, 0, 100, 0, kCollapse),
    GroupEnd(kParamRandomOffsetGroupEnd, 31),
    GroupEnd(kParamPositionGroupEnd, 32),
    GroupStart(kParamRotationGroup, 33, "Rotation Controls"),
    Angle(kParamRotation, 34, "Rotation"),
    GroupStart(kParamTwistGroup, 35, "Twist Path"),
    Angle(kParamStartRotation, 36, "Start Rotation", kCollapse),
    Angle(kParamEndRotation, 37, "End Rotation", kCollapse),
    GroupEnd(kParamTwistGroupEnd, 38),
    CheckBox(kParamFlipYOnRotation, 39, "Flip Y On Rotation", false),
    GroupStart(kParamRandomRotationGroup, 40, "Random Instance Rotation"),
    FloatSlider(kParamRotationRandom, 41, "Rotation Random", -10000, 10000, 0, 360, 0),
    Slider(kParamRandomSeedR, 42, "Random Seed (R)", 0, 30000, 0, 100, 0, kCollapse),
    GroupEnd(kParamRandomRotationGroupEnd, 43),
    GroupEnd(kParamRotationGroupEnd, 44),
    GroupStart(kParamTaperPathGroup, 45, "Taper Path"),
    Editor(kParamEditorTP, 46, "Editor (TP)"),
    TaperCurveParam(kParamOpacityTP, 47, "Opacity (TP)"),
    TaperCurveParam(kParamSizeTP, 48, "Size (TP)"),
    GroupEnd(kParamTaperPathGroupEnd, 49),
    GroupStart(kParamTaperSegmentGroup, 50, "Taper Segment"),
    Editor(kParamEditorTS, 51, "Editor (TS)"),
    TaperCurveParam(kParamOpacityTS, 52, "Opacity (TS)"),
    TaperCurveParam(kParamSizeTS, 53, "Size (TS)"),
    GroupEnd(kParamTaperSegmentGroupEnd, 54),
    FloatSlider(kParamOpacity, 55, "Opacity", 0, 100, 0, 100, 100, kCollapse),
    Popup(kParamTransferMode, 56, "Transfer Mode", kTransferModeChoices, 12, kTransferOver,
          kCollapse | kFixed),
    GroupStart(kParamExtrasGroup, 57, "Extras"),
    Popup(kParamMotionBlurLimit, 58, "Motion Blur Limit", kMotionBlurChoices, 5, kMotionBlurMedium),
    CheckBox(kParamCompositeWithOriginal, 62, "Composite With Original", false),
    GroupEnd(kParamExtrasGroupEnd, 59),
};

// The loop declares rows in table order, and that order is the parameter index.
constexpr bool RowsInIndexOrder() {
  // Counting starts at 1 because parameter 0 is the effect's own layer, which is not declared
  // here.
  PF_ParamIndex expected = 1;
  for (const ParamRow& row : kParamTable) {
    // Catches gaps, duplicates and swaps alike: a third row with index 4 is compared with 3 and
    // fails.
    if (row.index != expected++) return false;
    // Fill copies at most this many characters, so a longer name would be cut without notice; here
    // it stops the build.
    if (std::string_view(row.name).size() > PF_MAX_EFFECT_PARAM_NAME_LEN) return false;
  }
  // After the last row expected is one past its index. With 62 rows it ends at 63, so kParamCount
  // counts the input layer too, and a row missing at the end is also caught.
  return expected == kParamCount;
}
// A wrong order would otherwise compile and make the index constants used elsewhere point at the
// wrong parameters.
static_assert(RowsInIndexOrder());

// Expects def to be zeroed by the caller: it writes only the fields its type needs and leaves the
// rest as they are. The handle for a default curve is one of those left for the caller.
void Fill(const ParamRow& row, PF_ParamDef* def) {
  def->uu.id = row.id;
  def->param_type = row.type;
  std::strncpy(def->name, row.name, PF_MAX_EFFECT_PARAM_NAME_LEN);
  def->flags = row.flags;
  def->ui_flags = row.ui_flags;
  def->ui_width = row.ui_width;
  def->ui_height = row.ui_height;
  switch (row.type) {
    case PF_Param_FLOAT_SLIDER: {
      PF_FloatSliderDef& fs = def->u.fs_d;
      fs.valid_min = row.valid_min;
      fs.valid_max = row.valid_max;
      fs.slider_min = row.slider_min;
      fs.slider_max = row.slider_max;
      fs.dephault = row.dephault;
      // A new instance starts at its default, so value and default are set alike; the integer
      // slider, check box and popup do the same.
      fs.value = row.dephault;
      // Shows one decimal place.
      fs.precision = 1;
      fs.curve_tolerance = 0.05f;
      break;
    }
    case PF_Param_SLIDER: {
      PF_SliderDef& sd = def->u.sd;
      sd.valid_min = static_cast<A_long>(row.valid_min);
      sd.valid_max = static_cast<A_long>(row.valid_max);
      sd.slider_min = static_cast<A_long>(row.slider_min);
      sd.slider_max = static_cast<A_long>(row.slider_max);
      sd.dephault = static_cast<A_long>(row.dephault);
      sd.value = sd.dephault;
      break;
    }
    case PF_Param_CHECKBOX:
      def->u.bd.dephault = static_cast<PF_Boolean>(row.dephault);
      def->u.bd.value = def->u.bd.dephault;
      // The label travels through this pointer while the definition's name stays empty.
      def->u.bd.u.nameptr = row.text;
      break;
    case PF_Param_POPUP:
      def->u.pd.num_choices = row.num_choices;
      def->u.pd.dephault = static_cast<A_short>(row.dephault);
      def->u.pd.value = def->u.pd.dephault;
      def->u.pd.u.namesptr = row.text;
      break;
    case PF_Param_PATH:
      def->u.path_d.dephault = static_cast<A_long>(row.dephault);
      break;
    case PF_Param_LAYER:
      def->u.ld.dephault = static_cast<A_long>(row.dephault);
      break;
    case PF_Param_ARBITRARY_DATA:
      // The curve parameters share one id and refcon, so neither tells one curve from another.
      def->u.arb_d.id = kTaperArbId;
      def->u.arb_d.refconPV = reinterpret_cast<void*>(kTaperArbRefcon);
      break;
    default:  // angles default to 0; groups and the editor rows carry no value
      break;
  }
}

}  // namespace

// Adds the parameters one by one in table order, then reports their number and registers the
// custom UI. The first error ends the command and is returned; parameters accepted before it are
// not withdrawn here.
PF_Err ParamsSetup(EffectContext& ctx) {
  PF_InData* in = ctx.in_data;
  for (const ParamRow& row : kParamTable) {
    PF_ParamDef def;
    // Clears the whole union before each row, so fields that Fill skips, such as an angle's value,
    // reach the host as 0 rather than as stack leftovers.
    std::memset(&def, 0, sizeof def);
    Fill(row, &def);
    // The parameter is still added when the limit is unavailable, only greyed out; leaving it out
    // would shift the index of the rows after it. UpdateParamsUI repeats this test later. Plain
    // assignment loses nothing, since this row has no other UI flags.
    if (row.index == kParamMotionBlurLimit && !MotionBlurLimitAvailable(in)) {
      def.ui_flags = PF_PUI_DISABLED;
    }
    if (row.type == PF_Param_ARBITRARY_DATA) {
      // Every curve parameter gets a handle of its own. This must come after Fill and before
      // add_param, which receives the handle inside the definition.
      if (const PF_Err err = NewDefaultRecord(ctx, &def.u.arb_d.dephault)) return err;
    }
    // The index -1 appends to the end of the list, which is why table order becomes parameter
    // order. From a successful call on, the default handle is no longer released here.
    if (const PF_Err err = in->inter.add_param(in->effect_ref, -1, &def)) {
      // A refused parameter was not taken over, so neither was its default curve.
      if (def.u.arb_d.dephault != nullptr && row.type == PF_Param_ARBITRARY_DATA) {
        // Limited to curve rows because the handle shares its union with the other types; in a
        // slider's definition the same bytes may hold numbers, not a handle.
        in->utils->host_dispose_handle(def.u.arb_d.dephault);
      }
      return err;
    }
  }
  PF_CustomUIInfo ui;
  std::memset(&ui, 0, sizeof ui);
  // Asks for events from the Effect Controls panel only, not from the composition or layer
  // windows.
  ui.events = PF_CustomEFlag_EFFECT;
  // Includes the input layer, so it is one more than the number of add_param calls: 63 for 62
  // rows.
  ctx.out_data->num_params = kParamCount;
  // Its error becomes the result of the whole command, even though the parameters have been added
  // by then.
  return in->inter.register_ui(in->effect_ref, &ui);
}

}  // namespace tavro
