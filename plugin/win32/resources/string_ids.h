// SPDX-License-Identifier: MIT
// String table entries the plug-in reads with LoadStringA.
#pragma once

#define IDS_EFFECT_TITLE 101
#define IDS_EFFECT_NAME 102
#define IDS_EFFECT_DESCRIPTION 103
