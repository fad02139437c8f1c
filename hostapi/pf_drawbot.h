// The host's drawing service for custom UI ("Drawbot"): a drawing reference handed out for
// one PF_Event_DRAW, from which the module gets a supplier (makes pens, brushes, paths and
// fonts) and a surface (strokes and fills paths, draws text, keeps a stack of drawing states).
//
// Every object is named by an opaque reference that the host made; the first argument of
// each function is the reference of the object it works on. Objects made through the
// supplier belong to the module until it gives them back with ReleaseObject; all references
// are valid only during the event that produced the drawing reference. Every function returns
// 0 on success and a non-zero PF_Err on failure, leaving its out arguments untouched.
//
// Coordinates are the panel's pixels (x to the right, y downwards) as floats; colours are
// straight RGBA floats in [0, 1].
#pragma once

#include "pf_types.h"

struct DRAWBOT_OpaqueDraw;
struct DRAWBOT_OpaqueSupplier;
struct DRAWBOT_OpaqueSurface;
struct DRAWBOT_OpaqueObject;
struct DRAWBOT_OpaquePath;
struct DRAWBOT_OpaquePen;
struct DRAWBOT_OpaqueBrush;
struct DRAWBOT_OpaqueFont;

using DRAWBOT_DrawRef = DRAWBOT_OpaqueDraw*;
using DRAWBOT_SupplierRef = DRAWBOT_OpaqueSupplier*;
using DRAWBOT_SurfaceRef = DRAWBOT_OpaqueSurface*;
// Any object the supplier made: a path, pen, brush or font reference converts to it.
using DRAWBOT_ObjectRef = DRAWBOT_OpaqueObject*;
using DRAWBOT_PathRef = DRAWBOT_OpaquePath*;
using DRAWBOT_PenRef = DRAWBOT_OpaquePen*;
using DRAWBOT_BrushRef = DRAWBOT_OpaqueBrush*;
using DRAWBOT_FontRef = DRAWBOT_OpaqueFont*;

using DRAWBOT_UTF16Char = uint16_t;

struct DRAWBOT_ColorRGBA {
  float red, green, blue, alpha;
};

struct DRAWBOT_PointF32 {
  float x, y;
};

using DRAWBOT_AntiAliasPolicy = A_long;
enum : DRAWBOT_AntiAliasPolicy {
  kDRAWBOT_AntiAliasPolicy_None = 0,  // hard pixel edges
  kDRAWBOT_AntiAliasPolicy_Medium = 1,
  kDRAWBOT_AntiAliasPolicy_High = 2,
};

using DRAWBOT_FillType = A_long;
enum : DRAWBOT_FillType {
  kDRAWBOT_FillType_EvenOdd = 0,
  kDRAWBOT_FillType_Winding = 1,
};

// Where a string's origin lies on its baseline.
using DRAWBOT_TextAlignment = A_long;
enum : DRAWBOT_TextAlignment {
  kDRAWBOT_TextAlignment_Left = 0,
  kDRAWBOT_TextAlignment_Center = 1,
  kDRAWBOT_TextAlignment_Right = 2,
};

// What happens to a string wider than the truncation width.
using DRAWBOT_TextTruncation = A_long;
enum : DRAWBOT_TextTruncation {
  kDRAWBOT_TextTruncation_None = 0,         // drawn whole
  kDRAWBOT_TextTruncation_End = 1,          // cut at the end
  kDRAWBOT_TextTruncation_EndEllipsis = 2,  // cut at the end, an ellipsis added
};

// "DRAWBOT Draw Suite" version 1: what a drawing reference gives access to.
constexpr const char* kDRAWBOT_DrawSuite = "DRAWBOT Draw Suite";
constexpr int32_t kDRAWBOT_DrawSuiteVersion1 = 1;

struct DRAWBOT_DrawbotSuite1 {
  PF_Err (*GetSupplier)(DRAWBOT_DrawRef draw, DRAWBOT_SupplierRef* supplier);
  PF_Err (*GetSurface)(DRAWBOT_DrawRef draw, DRAWBOT_SurfaceRef* surface);
};

// "DRAWBOT Supplier Suite" version 1: makes the objects the surface draws with.
constexpr const char* kDRAWBOT_SupplierSuite = "DRAWBOT Supplier Suite";
constexpr int32_t kDRAWBOT_SupplierSuiteVersion1 = 1;

struct DRAWBOT_SupplierSuite1 {
  // A pen strokes lines of width size (pixels) in color.
  PF_Err (*NewPen)(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* color, float size,
                   DRAWBOT_PenRef* pen);
  PF_Err (*NewBrush)(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* color,
                     DRAWBOT_BrushRef* brush);
  // Whether DrawString works on this supplier's surfaces.
  PF_Err (*SupportsText)(DRAWBOT_SupplierRef supplier, PF_Boolean* supports);
  PF_Err (*GetDefaultFontSize)(DRAWBOT_SupplierRef supplier, float* size);
  PF_Err (*NewDefaultFont)(DRAWBOT_SupplierRef supplier, float size, DRAWBOT_FontRef* font);
  // An empty path; see the path suite.
  PF_Err (*NewPath)(DRAWBOT_SupplierRef supplier, DRAWBOT_PathRef* path);
  // Gives back a pen, brush, path or font. The reference is invalid afterwards.
  PF_Err (*ReleaseObject)(DRAWBOT_ObjectRef object);
};

// "DRAWBOT Surface Suite" version 2: draws on the panel.
constexpr const char* kDRAWBOT_SurfaceSuite = "DRAWBOT Surface Suite";
constexpr int32_t kDRAWBOT_SurfaceSuiteVersion2 = 2;

struct DRAWBOT_SurfaceSuite2 {
  // Saves the drawing state (anti-aliasing policy and the host's clip); every push is owed a
  // pop before the event ends.
  PF_Err (*PushStateStack)(DRAWBOT_SurfaceRef surface);
  PF_Err (*PopStateStack)(DRAWBOT_SurfaceRef surface);
  PF_Err (*SetAntiAliasPolicy)(DRAWBOT_SurfaceRef surface, DRAWBOT_AntiAliasPolicy policy);
  PF_Err (*StrokePath)(DRAWBOT_SurfaceRef surface, DRAWBOT_PenRef pen, DRAWBOT_PathRef path);
  PF_Err (*FillPath)(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_PathRef path,
                     DRAWBOT_FillType fill_type);
  // text is NUL-terminated UTF-16; origin is the point on the baseline that alignment names.
  PF_Err (*DrawString)(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_FontRef font,
                       const DRAWBOT_UTF16Char* text, const DRAWBOT_PointF32* origin,
                       DRAWBOT_TextAlignment alignment, DRAWBOT_TextTruncation truncation,
                       float truncation_width);
};

// "DRAWBOT Path Suite" version 1: builds paths of straight segments.
constexpr const char* kDRAWBOT_PathSuite = "DRAWBOT Path Suite";
constexpr int32_t kDRAWBOT_PathSuiteVersion1 = 1;

struct DRAWBOT_PathSuite1 {
  // Starts a new figure at (x, y).
  PF_Err (*MoveTo)(DRAWBOT_PathRef path, float x, float y);
  // A straight segment from the current point; a path without a current point starts here.
  PF_Err (*LineTo)(DRAWBOT_PathRef path, float x, float y);
  // Joins the current figure's end to its start.
  PF_Err (*Close)(DRAWBOT_PathRef path);
};
