// Reporting layer: the two shapes of a spam report sent by mail, built from the spam's stored
// header block and body (header lines end in CR LF, the blank line that ends the block is not
// part of it).
//  - Inline: the spam itself, redirected. Every recipient field (To, Cc, Bcc, Resent-To,
//    Resent-Cc, Resent-Bcc) is removed, so that the report reaches the authority only, and one
//    "To" names the authority. The spam's own From stays, except for the authorities that want
//    to hear from the user (PayPal and eBay), where From becomes the user's address.
//  - Attachment: a new message from the user to the authority, Subject "Kestrix Spam Report",
//    whose one part is the spam, byte for byte, as "message/rfc822" ("8bit" when it holds bytes
//    above 127, "7bit" otherwise).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ReportForms {

inline constexpr std::string_view kAttachmentSubject = "Kestrix Spam Report";

struct Report {
    std::string headers; // CR LF line ends, no blank line at the end
    std::string body;
};

// The names of every field that addresses a recipient.
[[nodiscard]] const std::vector<std::string_view>& recipientFields();

// Why the address cannot be a report's destination (it must be one plain address); empty when
// it can.
[[nodiscard]] std::string destinationProblem(std::string_view address);

// The spam redirected to the authority; fromUser replaces its From by the user's address.
[[nodiscard]] Report inlineReport(std::string_view spamHeaders, std::string_view spamBody,
                                  std::string_view authority, std::string_view userAddress,
                                  bool fromUser);
// A new message carrying the spam's whole text (spamSource) as its attachment. date is the
// RFC 822 date text; boundary must not occur in the spam (makeBoundary gives one that does not).
[[nodiscard]] Report attachmentReport(std::string_view spamSource, std::string_view authority,
                                      std::string_view userAddress, std::string_view date,
                                      std::string_view boundary);
// A MIME boundary that the text does not contain.
[[nodiscard]] std::string makeBoundary(std::string_view text);

} // namespace ReportForms
