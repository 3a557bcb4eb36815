// The words of a refusal, as the yafa command's second look puts them: the
// reason the failing check noted (host/failure.h), with where the file ends
// when the end cut something short, or the memory request that was refused.
#pragma once

#include <stdint.h>

#include <string>

namespace imagehost {

struct Budget;

// The reason of the call that just failed on this thread; `fallback` when no
// check named itself and no request was refused.
std::string ReasonText(const Budget& budget, uint64_t fileSize, const std::string& fallback);

}  // namespace imagehost
