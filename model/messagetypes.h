// Model layer: the message types (the "status" column of the table "email") and the folders
// (its "folder" column). The good and spam types follow from the classifier's score; the others
// are set by the programs. The numbers are stored in the users' files and must not change.
#pragma once

#include "core/dictionary.h"

#include <string>

namespace MessageTypes {

enum Type : int {
    CorrectedToGood = 2,  // the user said it is good; delivered as DefiniteGood
    DefiniteGood = 3,     // score 0
    ProbableGood = 4,     // score 1 to 30
    BorderlineGood = 5,   // score 31 to 50
    BorderlineSpam = 7,   // score 51 to 70
    ProbableSpam = 8,     // score 71 to 99
    DefiniteSpam = 9,     // score 100
    CorrectedToSpam = 10, // the user said it is spam; delivered as DefiniteSpam
    Reported = 12,        // reported as spam by the user; its folder does not change
    DeliveredAsProbableGood = 21,
    WaitingToBeFiltered = 30, // collected, not yet filtered
};

// The type of a classifier score. Raises an OVException of level 5 "Score out of range." for a
// score outside 0 ... 100.
[[nodiscard]] int ScoreToType(int score);
// Types 7 to 12 are spam.
[[nodiscard]] constexpr bool TypeIsSpam(int type) noexcept {
    return type >= BorderlineSpam && type <= Reported;
}
// Types 5 and 7: the classifier was unsure, so training leaves them out.
[[nodiscard]] constexpr bool TypeIsBorderline(int type) noexcept {
    return type == BorderlineGood || type == BorderlineSpam;
}
// The description the desktop shows for the types 3, 4, 5, 7, 8 and 9; empty for the others.
[[nodiscard]] std::string TypeToDescription(int type);
// The "status" values a mailbox row of the type code shows: "min" and "max" for the codes 1,
// 3, 6, 9 and 11; for any other code, "point" holding the code itself.
[[nodiscard]] OVDictionary TypeToTypeRange(int code);

} // namespace MessageTypes

namespace MailFolders {

enum Folder : int {
    Mailbox = 1, // the ordinary mailbox, where a new record starts
    Trash = 2,
    Attachment = 3,    // held because it has an attachment
    UnknownSender = 6, // held because the sender is on no sender list
    Large = 7,         // too large to filter
    Collected = 8,     // just collected, not yet filtered
    ReportQueue = 22,  // a report message waiting to be sent
};

} // namespace MailFolders
