#include "imagehost/reasons.h"

#include "host/failure.h"
#include "imagehost/image_anim.h"

namespace imagehost {

std::string ReasonText(const Budget& budget, uint64_t fileSize, const std::string& fallback) {
    std::string reason = FailureReason();
    if (!reason.empty()) {
        if (FailureIsTruncation() && fileSize == 0) return "the file is empty";
        if (FailureIsTruncation()) reason += " truncated at byte " + std::to_string(fileSize);
        return reason;
    }
    if (budget.refused && budget.overLimit)
        return "needs more than the " + std::to_string(budget.limit >> 20) +
               " MB of memory an animation may take here (" + std::to_string(budget.refusedBytes) +
               " bytes asked for)";
    if (budget.refused) return "out of memory (" + std::to_string(budget.refusedBytes) + " bytes asked for)";
    return fallback;
}

}  // namespace imagehost
