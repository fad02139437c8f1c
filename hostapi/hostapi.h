// Everything the module and the host share.
#pragma once

#include "pf_basic_suite.h"
#include "pf_custom_ui.h"
#include "pf_drawbot.h"
#include "pf_entry.h"
#include "pf_params.h"
#include "pf_records.h"
#include "pf_smart_render.h"
#include "pf_suites.h"
#include "pf_types.h"
#include "pf_world.h"
