// The two functions a module exports, and the registration callback the host provides.
#pragma once

#include "pf_records.h"

using PF_MainEntryFunc = PF_Err (*)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                    PF_ParamDef* params[], PF_LayerDef* output, void* extra);

// Called once by PluginDataEntryFunction2 to announce the effect. Strings are
// zero-terminated 8-bit text.
using PF_PluginDataCB2 = PF_Err (*)(void* inPtr, const char* inNodeName, const char* inMatchName,
                                    const char* inCategoryName, const char* inEntryPointName,
                                    A_long inType, A_long inAPIVersionMajor,
                                    A_long inAPIVersionMinor, A_long inReservedInfo,
                                    const char* inSupportURL);

using PF_PluginDataEntryFunc2 = PF_Err (*)(void* inPtr, PF_PluginDataCB2 inPluginDataCallBackPtr,
                                           void* inSPBasicSuitePtr, const char* inHostName,
                                           const char* inHostVersion);

constexpr const char* kPFMainEntryName = "MainEntry";
constexpr const char* kPFPluginDataEntryName = "PluginDataEntryFunction2";

// The registration record: a resource of type "PIPL", id 16000, language 1033. On Linux the
// module carries the same bytes in an ELF section of this name, readable without running it.
constexpr int kPiPLResourceId = 16000;
constexpr int kPiPLResourceLanguage = 1033;
constexpr const char* kPiPLElfSection = ".pipl";
