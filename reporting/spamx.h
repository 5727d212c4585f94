// Reporting layer: reports to SpamX, which watches a folder and reports each new text file
// "Kestrix-<n>.txt" in it. A report is written under a temporary name that SpamX does not look
// at, made durable, and then renamed to the first free number without ever replacing a file,
// so that SpamX never sees a partial report and no earlier report is lost.
#pragma once

#include <QString>
#include <string_view>

namespace SpamX {

// Numbers tried before giving up.
inline constexpr int kMaximumNumber = 100000;

// Writes the text as the folder's next report (mode 0600) and returns its path. Raises an
// OVException (level 3) when the folder is missing or the file cannot be written; nothing is
// left behind then.
QString writeReport(const QString& folder, std::string_view text);

} // namespace SpamX
