// The parameter types the host supports, one row each: what the type is called, what kind of
// value it holds, how a declaration of it and a value for it are checked, where a definition
// keeps its number, and how its range reads. Everything that treats types differently (the
// store, the codec, projects, the tool's tables) asks this table, so a type is described
// once. Places that read or write values in their own words (project files, the printed
// table) go by the value kind, which several types share.
#pragma once

#include <string>

#include "hostapi/pf_params.h"

namespace tavro::host {

class HandleTable;
class ParamStore;
struct Param;
struct ParamValue;

// What a parameter's value is, as the store keeps it in ParamValue.
enum class ValueKind {
  kNone,    // groups and no-data rows hold nothing
  kWhole,   // a whole number: an integer slider
  kNumber,  // any finite number: float sliders, angles in degrees
  kOnOff,   // a check box: 0 or 1
  kChoice,  // a popup: the 1-based choice
  kLayer,   // the 1-based layer in the composition, 0 for none
  kMask,    // the 1-based mask on the effect's layer, 0 for none
  kData,    // an arbitrary-data handle
};

// What a declaration is checked against besides itself.
struct DeclarationFacts {
  int open_groups = 0;
  const HandleTable* handles = nullptr;  // the host's, which made every default handle
};

// What a value is checked against besides the declaration.
struct ValueFacts {
  int layer_count = 0;
  int mask_count = 0;
};

struct ParamType {
  PF_ParamType type;
  const char* name;  // as a user reads it: "float slider"
  ValueKind kind;
  bool interpolates;  // blends between keyframes unless the declaration says it cannot
  const char* unit;   // after the number when shown as text ("" for none)
  // Why the module's declaration in p->def is refused, empty when it is taken. Copies the
  // texts the declaration points at into p and points p->def at the copies.
  std::string (*declare)(const DeclarationFacts& facts, Param* p);
  // Why number cannot be a value of a parameter declared as d, empty when it can.
  std::string (*check)(const PF_ParamDef& d, const ValueFacts& facts, double number);
  // The declared default as the store keeps it; a layer that defaults to the effect's own
  // layer gives effect_layer.
  double (*dephault)(const PF_ParamDef& d, int effect_layer);
  // Where a definition holds the value for the module to read and write; null for the types
  // whose value the module never sets (layers, paths, arbitrary data, no value).
  double (*number)(const PF_ParamDef& d);
  void (*set_number)(PF_ParamDef& d, double number);
  // Puts v into def as the module sees it at checkout.
  void (*put)(const ParamStore& store, const ParamValue& v, PF_ParamDef* def);
  // The valid range as text ("0 to 100 (slider 0 to 50)"); empty for types without one.
  std::string (*range)(const PF_ParamDef& d);
};

// The row of a supported type, null for any other.
const ParamType* FindParamType(PF_ParamType type);
// The row of a type in the store; types the host does not support read as holding nothing.
const ParamType& ParamTypeOf(PF_ParamType type);

// Readable name of a parameter type ("float slider"); "type N" for unknown ones.
std::string ParamTypeName(PF_ParamType type);

}  // namespace tavro::host
