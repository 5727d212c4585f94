/*
 * Translates between classifier scores, stored message types and what the desktop shows. A score
 * falls into one of six bands. A type picks its entry from a comma-separated localised list. A
 * mailbox row code maps to either a range or a single status value.
 */
#include "model/messagetypes.h"

#include "core/exceptions.h"
#include "core/localize.h"

#include <algorithm>
#include <array>

namespace MessageTypes {

int ScoreToType(int score) {
    if (score == 0)
        return DefiniteGood;
    if (score >= 1 && score <= 30)
        return ProbableGood;
    if (score >= 31 && score <= 50)
        return BorderlineGood;
    if (score >= 51 && score <= 70)
        return BorderlineSpam;
    if (score >= 71 && score <= 99)
        return ProbableSpam;
    if (score == 100)
        return DefiniteSpam;
    // Every score from 0 to 100 returns above, so only a negative score or one above 100 reaches
    // this throw.
    OVException error("Score out of range.");
    error.setLevel(OVException::Developer);
    throw error;
}

std::string TypeToDescription(int type) {
    // The descriptions are one localised list, in the order of these types.
    static constexpr std::array kDescribed = {DefiniteGood,   ProbableGood, BorderlineGood,
                                              BorderlineSpam, ProbableSpam, DefiniteSpam};
    const auto found = std::find(kDescribed.begin(), kDescribed.end(), type);
    if (found == kDescribed.end())
        return {};
    const std::string list =
        OVLocalized("EmailRecordCore.kTypeDescriptions",
                    "Definite Good Email,Probable Good Email,Borderline Good Email,"
                    "Borderline Spam,Probable Spam,Definite Spam");
    std::size_t start = 0;
    // Each step skips one comma, so the type's position in kDescribed picks the field:
    // BorderlineGood is third, so two commas are passed, giving "Borderline Good Email". A
    // translation with too few commas runs out to npos, which yields an empty string.
    for (auto at = kDescribed.begin(); at != found && start != std::string::npos; ++at) {
        start = list.find(',', start);
        start = start == std::string::npos ? start : start + 1;
    }
    // For the last field the second find gives npos, and substr then takes the rest of the list.
    return start == std::string::npos ? std::string()
                                      : list.substr(start, list.find(',', start) - start);
}

OVDictionary TypeToTypeRange(int code) {
    struct Range {
        int code;
        int min;
        int max;
    };
    // The bounds are type numbers, read inclusively; code 6, for example, gives min 5 and max 7.
    static constexpr Range kRanges[] = {
        {1, CorrectedToGood, BorderlineGood}, // all good mail
        {3, CorrectedToGood, DefiniteGood},   // definite good and corrected to good
        {6, BorderlineGood, BorderlineSpam},  // both borderline types
        {9, DefiniteSpam, Reported},          // definite, corrected and reported spam
        {11, BorderlineSpam, Reported},       // all spam
    };
    OVDictionary range;
    for (const Range& row : kRanges) {
        if (row.code == code) {
            range.setValue("min", row.min);
            range.setValue("max", row.max);
            return range;
        }
    }
    range.setValue("point", code);
    return range;
}

} // namespace MessageTypes
