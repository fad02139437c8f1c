// Error codes of the path subsystem and how they reach the user.
#pragma once

#include "hostapi/pf_types.h"

namespace tavro {

struct EffectContext;

// Returned beside the host's own codes by the mask reader, the path geometry and the render.
enum : PF_Err {
  PathErr_NoPath = 1025,       // no mask selected, no path checked out, no vertices
  PathErr_NotPrepared = 1026,  // reader not open, or a path without points or tangents
  PathErr_Degenerate = 1027,   // fewer than 2 or more than 9999 vertices, or no length
  PathErr_OutOfBounds = 1028,  // an index or sampling position outside the path
};

inline bool IsPathError(PF_Err code) {
  return code >= PathErr_NoPath && code <= PathErr_OutOfBounds;
}

// Shows a path error to the user and lets the command succeed: 1025, 1026 and 1028 put
// prefix, a carriage return and the error's text into the return message and set
// PF_OutFlag_DISPLAY_ERROR_MESSAGE; 1027 (a degenerate mask simply draws nothing) is
// swallowed silently. Every other code is returned unchanged and nothing is written.
[[nodiscard]] PF_Err ReportPathError(EffectContext& ctx, PF_Err code, const char* prefix);

// Puts text into the return message through the host's sprintf and asks the host to show it.
void ShowPathMessage(EffectContext& ctx, const char* text);

}  // namespace tavro
