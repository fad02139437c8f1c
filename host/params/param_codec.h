// Parameter values as numbers, and where a definition holds them, by the rows of the type
// table (param_types.h), which alone read and write the numeric members of the PF_ParamDef
// union. The store keeps sliders and popups as whole numbers, float sliders as they are,
// angles in degrees (16.16 fixed in a definition), check boxes as 0 or 1, paths by mask
// number and layers by layer number.
#pragma once

#include <optional>

#include "hostapi/pf_params.h"

namespace tavro::host {

// A 16.16 angle holds degrees in -32768 .. 32767.99998; values are kept within whole degrees
// of that.
inline constexpr double kMaxAngleDegrees = 32767.0;

// Angles as a definition holds them (rounded to the nearest 1/65536 degree) and back.
PF_Fixed FixedFromDegrees(double degrees);
double DegreesFromFixed(PF_Fixed fixed);

// The value def holds for a parameter declared as type: sliders, float sliders, angles,
// check boxes and popups. nullopt for every other type: layers and paths are chosen by the
// user, never by the module, and a definition carries a path ID rather than a mask number.
// type is the declared one, because the module may write anything into a definition.
std::optional<double> NumberIn(PF_ParamType type, const PF_ParamDef& def);

// Writes number as def's value, for the types NumberIn reads (by def->param_type); false,
// with def unchanged, for every other type.
bool SetNumber(PF_ParamDef* def, double number);

// The declared default as the store keeps it: the types NumberIn reads, paths by mask
// number (0 for none), and a layer that defaults to the effect's own layer as effect_layer
// (else 0). 0 for every other type.
double DefaultNumber(const PF_ParamDef& def, int effect_layer = 0);

}  // namespace tavro::host
