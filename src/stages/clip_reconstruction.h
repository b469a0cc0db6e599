// Clipped-sample reconstruction lives with the channel: see DeclipperChannel in
// stages/clip_detection.h (reconstruct and limit_block_magnitudes).
#pragma once

#include "stages/clip_detection.h"
