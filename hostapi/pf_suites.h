// Named suites acquired through the basic suite: names, versions and function tables.
#pragma once

#include "pf_records.h"

// "PF Param Utils Suite" version 2.
constexpr const char* kPFParamUtilsSuite = "PF Param Utils Suite";
constexpr int32_t kPFParamUtilsSuiteVersion2 = 2;

struct PF_ParamUtilsSuite2 {
  // Changes how the panel shows parameter index: its ui_flags (enabled or disabled), its
  // flags (folded or not) and its name are taken from *param. The value is not touched.
  PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                             const PF_ParamDef* param);
};

// "PF ANSI Suite" version 1: the same services as PF_UtilCallbacks::ansi.
constexpr const char* kPFANSISuite = "PF ANSI Suite";
constexpr int32_t kPFANSISuiteVersion1 = 1;

using PF_ANSISuite1 = PF_ANSICallbacks;

// "PF World Transform Suite" version 1.
constexpr const char* kPFWorldTransformSuite = "PF World Transform Suite";
constexpr int32_t kPFWorldTransformSuiteVersion1 = 1;

struct PF_WorldTransformSuite1 {
  // Draws src_world into dst_world as the average of its num_matrices copies, each under one
  // matrix (motion blur: each matrix is one moment of the shutter), and composites that
  // average once by comp_mode (transfer mode, and opacity: 8-bit at 8 bits per channel,
  // opacitySu at 16 and 32). The matrices are row-vector 3 x 3 affine maps from source
  // pixels to destination pixels when src2dst_matrix is true, the other way otherwise.
  // quality PF_Quality_HI samples bilinearly, anything else takes the nearest pixel; outside
  // the source is transparent. Only dest_rect (the whole world when null), clipped to the
  // world, changes. m_flags must be PF_MF_Alpha_STRAIGHT and mask_world0 null; both worlds
  // have the same depth. A matrix that maps nothing (singular, not finite) draws nothing.
  PF_Err (*transform_world)(PF_ProgPtr effect_ref, A_long quality, A_long m_flags, A_long field,
                            const PF_EffectWorld* src_world, const PF_CompositeMode* comp_mode,
                            const PF_MaskWorld* mask_world0, const PF_FloatMatrix* matrices,
                            A_long num_matrices, PF_Boolean src2dst_matrix,
                            const PF_Rect* dest_rect, PF_EffectWorld* dst_world);
};

// Masks. A path is checked out at a time, read, and checked in again.
using PF_PathOutlinePtr = void*;

// One vertex of a mask; the tangents are absolute positions in the same coordinates as
// the vertex (the layer's pixels at the render's downsampling).
struct PF_PathVertex {
  double x, y;
  double tan_in_x, tan_in_y;
  double tan_out_x, tan_out_y;
};

constexpr const char* kPFPathQuerySuite = "PF Path Query Suite";
constexpr int32_t kPFPathQuerySuiteVersion1 = 1;

struct PF_PathQuerySuite1 {
  // The number of masks on the effect's layer.
  PF_Err (*PF_NumPaths)(PF_ProgPtr effect_ref, A_long* num_pathsPL);
  // The ID of mask indexL (0-based, below the count PF_NumPaths gives): the ID a path
  // parameter names its mask by, and the one the other calls take. PF_Err_INVALID_INDEX for
  // an index out of range.
  PF_Err (*PF_PathInfo)(PF_ProgPtr effect_ref, A_long indexL, PF_PathID* unique_idP);
  // The mask's outline at what_time (in time_scale units per second; time_scale must not be
  // 0), in the layer's pixels at the render's downsampling. An ID that names no mask (none
  // chosen, or the mask was deleted) succeeds with *pathPP null. The outline stays valid
  // until it is checked in and must be checked in exactly once.
  PF_Err (*PF_CheckoutPath)(PF_ProgPtr effect_ref, PF_PathID unique_id, A_long what_time,
                            A_long time_step, A_u_long time_scale, PF_PathOutlinePtr* pathPP);
  // Gives back an outline checked out under the same ID; changedB is ignored, as the module
  // never edits a mask. The host takes the outline back even when it answers a failure.
  PF_Err (*PF_CheckinPath)(PF_ProgPtr effect_ref, PF_PathID unique_id, PF_Boolean changedB,
                           PF_PathOutlinePtr pathP);
};

constexpr const char* kPFPathDataSuite = "PF Path Data Suite";
constexpr int32_t kPFPathDataSuiteVersion1 = 1;

// Reading a checked-out outline. Each call answers PF_Err_BAD_CALLBACK_PARAM for a null result
// pointer or an outline that is not checked out, and leaves the result unchanged then.
struct PF_PathDataSuite1 {
  // Whether the outline is open (its last vertex does not join its first).
  PF_Err (*PF_PathIsOpen)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, PF_Boolean* openPB);
  // A closed path counts its closing segment; vertex index num_segments is vertex 0 again.
  PF_Err (*PF_PathNumSegments)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP,
                               A_long* num_segmentsPL);
  // Vertex which_pointL (0 to num_segments) with its tangents; PF_Err_INVALID_INDEX beyond.
  PF_Err (*PF_PathVertexInfo)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long which_pointL,
                              PF_PathVertex* vertexP);
  // Whether the mask with that ID is inverted; PF_Err_INVALID_INDEX for an ID that names no
  // mask.
  PF_Err (*PF_PathIsInverted)(PF_ProgPtr effect_ref, PF_PathID unique_id, PF_Boolean* invertedB);
};

// ---- Suites of the frame plan and path initialisation --------------------------------------

// "PF AE Adv App Suite" version 1: services of the host application beyond the effect.
constexpr const char* kPFAdvAppSuite = "PF AE Adv App Suite";
constexpr int32_t kPFAdvAppSuiteVersion1 = 1;

struct PF_AdvAppSuite1 {
  // Shows the texts in the host's Info panel, in order; a null text shows nothing in its
  // place. The host copies the texts before it returns.
  PF_Err (*PF_InfoDrawText3Plus)(const char* text1, const char* text2, const char* text3,
                                 const char* text4, const char* text5);
};
