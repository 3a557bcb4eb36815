// The second look on one of the command's animations: why the module
// refused it or failed a frame, from the facts and reasons library
// (facts/facts.h). (Its facts are taken in OpenAnimationFile, before the
// module opens the file.)
//
// The library opens a handle of its own for most questions. The command
// releases the module's handle first and opens it again afterwards, so
// that a failing frame never holds two handles, and their work planes and
// frame buffers, at once.
#pragma once

#include <stdint.h>

#include <string>

#include "cli/common.h"
#include "facts/facts.h"

namespace cli {

// Why the module refused the file (no handle is open then).
std::string WhyRefused(CommandAnimation* opened);

// Why the module failed `frame`. The module's handle is open again
// afterwards when it can be (animation.anim stays null otherwise).
facts::FrameFailure WhyFrameFailed(CommandAnimation* opened, int32_t frame);

}  // namespace cli
