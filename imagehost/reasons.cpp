/*
 * Picks one line of text for a failed call: a noted check's reason wins over a refused memory
 * request, and the fallback comes last.
 */
#include "imagehost/reasons.h"

#include "facts/facts.h"
#include "imagehost/image_anim.h"

namespace imagehost {

std::string ReasonText(const Budget& budget, uint64_t fileSize, const std::string& fallback) {
    std::string reason = facts::NotedReason(fileSize);
    if (!reason.empty()) return reason;
    // refusedBytes is the first request refused in the call, not the total held; a limit of 512ull
    // << 20 prints as 512.
    if (budget.refused && budget.overLimit)
        return "needs more than the " + std::to_string(budget.limit >> 20) +
               " MB of memory an animation may take here (" + std::to_string(budget.refusedBytes) +
               " bytes asked for)";
    if (budget.refused) return "out of memory (" + std::to_string(budget.refusedBytes) + " bytes asked for)";
    return fallback;
}

}  // namespace imagehost
