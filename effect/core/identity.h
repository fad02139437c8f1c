// Who the effect is: the texts and numbers that the registration record, the registration
// callback, About and global setup must all agree on.
#pragma once

#include "hostapi/pf_types.h"

namespace tavro {

inline constexpr const char* kDisplayName = "VRD Tavro";
inline constexpr const char* kMatchName = "QSTavro";
inline constexpr const char* kCategory = "Tessaly Systems FX";
inline constexpr const char* kEntryPointName = "MainEntry";
inline constexpr const char* kSupportURL = "https://tavro.example.org/support";
inline constexpr const char* kBundleNameVersion = "Linevo 1.3.3";
inline constexpr const char* kPlatformText = "Win x64";
inline constexpr const char* kDescription =
    "Distribute multiple instances of a layer along a path.";

inline constexpr A_u_long kMajorVersion = 1;
inline constexpr A_u_long kMinorVersion = 6;
inline constexpr A_u_long kEffectVersion =
    PF_VERSION(kMajorVersion, kMinorVersion, 0, PF_Stage_RELEASE, 0);
static_assert(kEffectVersion == 0x000B0600);

inline constexpr A_long kGlobalOutFlags =
    PF_OutFlag_USE_OUTPUT_EXTENT | PF_OutFlag_I_EXPAND_BUFFER | PF_OutFlag_CUSTOM_UI |
    PF_OutFlag_I_USE_SHUTTER_ANGLE | PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI;
static_assert(kGlobalOutFlags == 0x06088240);
inline constexpr A_long kGlobalOutFlags2 = PF_OutFlag2_SUPPORTS_SMART_RENDER |
                                           PF_OutFlag2_FLOAT_COLOR_AWARE |
                                           PF_OutFlag2_SUPPORTS_THREADED_RENDERING;

// The interface version the module was built for, announced at registration.
inline constexpr A_short kBuiltForMajor = 13;
inline constexpr A_short kBuiltForMinor = 28;
inline constexpr A_long kKindEffect = A_long(FourCC("eFKT"));
inline constexpr A_long kRegistrationReservedInfo = 8;

}  // namespace tavro
