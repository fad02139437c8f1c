// The effect's parameters: their indices in every command's parameter array, and the values
// of the popups and the taper curves' arbitrary-data identification.
//
// The indices follow the order of declaration at PARAMS_SETUP; the IDs saved in projects
// are in the declaration table (params_setup.cpp) and never change.
#pragma once

#include "hostapi/pf_records.h"

namespace tavro {

enum ParamIndex : PF_ParamIndex {
  kParamInput = 0,  // the effect's own layer, supplied by the host
  kParamMaskPath = 1,
  kParamPathSegmentGroup = 2,
  kParamCyclePath = 3,
  kParamStartPercent = 4,
  kParamEndPercent = 5,
  kParamPhase = 6,
  kParamOverlapGroup = 7,
  kParamFixedStartPoint = 8,
  kParamOverlapAtPercent = 9,
  kParamOverlapGroupEnd = 10,
  kParamPathSegmentGroupEnd = 11,
  kParamLayer = 12,
  kParamRepetitions = 13,
  kParamAutoOrient = 14,
  kParamScaleGroup = 15,
  kParamScale = 16,
  kParamOpposeAlternate = 17,
  kParamRandomScaleGroup = 18,
  kParamXYSeparate = 19,
  kParamXScaleRandom = 20,
  kParamYScaleRandom = 21,
  kParamRandomSeedS = 22,
  kParamRandomScaleGroupEnd = 23,
  kParamScaleGroupEnd = 24,
  kParamPositionGroup = 25,
  kParamOffsetMode = 26,
  kParamXOffset = 27,
  kParamYOffset = 28,
  kParamRandomOffsetGroup = 29,
  kParamXOffsetRandom = 30,
  kParamYOffsetRandom = 31,
  kParamRandomSeedP = 32,
  kParamRandomOffsetGroupEnd = 33,
  kParamPositionGroupEnd = 34,
  kParamRotationGroup = 35,
  kParamRotation = 36,
  kParamTwistGroup = 37,
  kParamStartRotation = 38,
  kParamEndRotation = 39,
  kParamTwistGroupEnd = 40,
  kParamFlipYOnRotation = 41,
  kParamRandomRotationGroup = 42,
  kParamRotationRandom = 43,
  kParamRandomSeedR = 44,
  kParamRandomRotationGroupEnd = 45,
  kParamRotationGroupEnd = 46,
  kParamTaperPathGroup = 47,
  kParamEditorTP = 48,
  kParamOpacityTP = 49,
  kParamSizeTP = 50,
  kParamTaperPathGroupEnd = 51,
  kParamTaperSegmentGroup = 52,
  kParamEditorTS = 53,
  kParamOpacityTS = 54,
  kParamSizeTS = 55,
  kParamTaperSegmentGroupEnd = 56,
  kParamOpacity = 57,
  kParamTransferMode = 58,
  kParamExtrasGroup = 59,
  kParamMotionBlurLimit = 60,
  kParamCompositeWithOriginal = 61,
  kParamExtrasGroupEnd = 62,
  kParamCount = 63,  // out_data->num_params, the input layer included
};

// "Offset" (kParamOffsetMode), 1-based.
enum OffsetMode : A_long {
  kOffsetPosition = 1,
  kOffsetAnchorPoint = 2,
};

// "Transfer Mode" (kParamTransferMode), 1-based, in the order of its choice texts.
enum TransferModeChoice : A_long {
  kTransferOver = 1,
  kTransferUnder,
  kTransferLighten,
  kTransferScreen,
  kTransferAdd,
  kTransferDarken,
  kTransferMultiply,
  kTransferOverlay,
  kTransferSoftLight,
  kTransferHardLight,
  kTransferDifference,
  kTransferAlphaAdd,
};

// "Motion Blur Limit" (kParamMotionBlurLimit), 1-based.
enum MotionBlurLimitChoice : A_long {
  kMotionBlurLow = 1,
  kMotionBlurMedium,
  kMotionBlurHigh,
  kMotionBlurExtreme,
  kMotionBlurRidiculous,
};

// The taper curve parameters carry both values; the host hands them back with every
// arbitrary-data callback, and only callbacks carrying both are served.
inline constexpr A_short kTaperArbId = 555;
inline constexpr intptr_t kTaperArbRefcon = 6849141;  // 0x688275

// "Motion Blur Limit" is offered only on hosts whose interface version has major or minor
// at least 13 (so 12.13 counts as new, 12.12 as old).
inline bool MotionBlurLimitAvailable(const PF_InData* in) {
  return in->version.major >= 13 || in->version.minor >= 13;
}

}  // namespace tavro
