// Reporting layer: the shapes of a mail report.
#include "reporting/reportforms.h"

#include "reporting/headerblock.h"
#include "reporting/smtpaddress.h"
#include "reporting/smtpdata.h"

#include <QRandomGenerator>
#include <cstdio>

namespace {

constexpr std::string_view kCRLF = "\r\n";

void appendField(std::string& headers, std::string_view name, std::string_view value) {
    // Stored blocks lack their last line end, so one is added before the new field. For "Subject:
    // x", adding To gives "Subject: x\r\nTo: a\r\n".
    if (!headers.empty() && !headers.ends_with(kCRLF))
        headers += kCRLF;
    headers.append(name).append(": ").append(value).append(kCRLF);
}

// The block without its last line end, as stored.
std::string trimmedBlock(std::string headers) {
    // Removes every trailing CR LF, so the block ends without a line end as stored.
    while (headers.ends_with(kCRLF))
        headers.resize(headers.size() - kCRLF.size());
    return headers;
}

} // namespace

namespace ReportForms {

const std::vector<std::string_view>& recipientFields() {
    // Built once as a function-local static and shared by every caller.
    static const std::vector<std::string_view> names = {"To",        "Cc",        "Bcc",
                                                        "Resent-To", "Resent-Cc", "Resent-Bcc"};
    return names;
}

std::string destinationProblem(std::string_view address) {
    if (std::string problem = SmtpAddress::problem(address); !problem.empty())
        return "The reporting authority's address cannot be used. " + problem;
    return {};
}

Report inlineReport(std::string_view spamHeaders, std::string_view spamBody,
                    std::string_view authority, std::string_view userAddress, bool fromUser) {
    // A copy, so that From can be added without changing the shared list.
    std::vector<std::string_view> removed = recipientFields();
    if (fromUser)
        removed.push_back("From");
    // Removes each named field with its continuation lines, whatever the case of the name.
    std::string headers = HeaderBlock::withoutFields(spamHeaders, removed);
    if (fromUser)
        appendField(headers, "From", userAddress);
    // Exactly one To remains, naming the authority, because every recipient field was removed
    // above.
    appendField(headers, "To", authority);
    return {trimmedBlock(std::move(headers)), std::string(spamBody)};
}

Report attachmentReport(std::string_view spamSource, std::string_view authority,
                        std::string_view userAddress, std::string_view date,
                        std::string_view boundary) {
    std::string headers;
    appendField(headers, "From", userAddress);
    appendField(headers, "To", authority);
    appendField(headers, "Subject", kAttachmentSubject);
    appendField(headers, "Date", date);
    appendField(headers, "MIME-Version", "1.0");
    appendField(headers, "Content-Type",
                "multipart/mixed; boundary=\"" + std::string(boundary) + "\"");

    const std::string delimiter = "--" + std::string(boundary);
    std::string body;
    body.reserve(spamSource.size() + 256);
    body.append(delimiter).append(kCRLF);
    body.append("Content-Type: message/rfc822").append(kCRLF);
    // "8bit" when the spam holds bytes above 127, "7bit" otherwise.
    body.append("Content-Transfer-Encoding: ")
        .append(SmtpData::hasEightBitText(spamSource) ? "8bit" : "7bit")
        .append(kCRLF);
    body.append("Content-Disposition: attachment").append(kCRLF).append(kCRLF);
    body.append(spamSource);
    // The line end before a delimiter belongs to the delimiter, not to the part.
    body.append(kCRLF).append(delimiter).append("--").append(kCRLF);
    return {trimmedBlock(std::move(headers)), std::move(body)};
}

std::string makeBoundary(std::string_view text) {
    // Tries random boundaries until one does not occur in the text; a repeat is unlikely with 128
    // random bits.
    for (;;) {
        std::string boundary = "Kestrix-Report-";
        for (int i = 0; i < 4; ++i) {
            char word[9];
            // "%08x" of a 32-bit value writes exactly eight hex digits, which fit in word with its
            // terminating NUL.
            std::snprintf(word, sizeof word, "%08x", QRandomGenerator::global()->generate());
            boundary += word;
        }
        if (text.find(boundary) == std::string_view::npos)
            return boundary;
    }
}

} // namespace ReportForms
