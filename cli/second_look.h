// The second look on one of the command's animations: what the file holds
// and why the module refused it or failed a frame, from the facts and
// reasons library (facts/facts.h).
//
// The library opens a handle of its own for most questions. The command
// releases the module's handle first and opens it again afterwards, so
// that a failing frame or `info` never holds two handles, and their work
// planes and frame buffers, at once.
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

// The file's facts, from one handle of the library's copy; the module's
// handle is released first and opened again only with `reopen`. False
// when the copy refuses the file.
bool ReadFacts(CommandAnimation* opened, facts::AnimFacts* facts, bool reopen);

}  // namespace cli
