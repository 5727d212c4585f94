// Reporting layer: the user's own address.
#include "reporting/useraddress.h"

#include "reporting/smtpaddress.h"
#include "retrieval/accountmodels.h"

namespace UserAddress {

// Empty when the accounts model is not set up or the table has no rows; otherwise the first row's
// address, which may be user name "@" server.
std::string first() {
    const AccountsTablePtr accounts = AccountModels::accountsTable();
    if (!accounts)
        return {};
    const std::vector<std::string> addresses = accounts->allEmailAddresses();
    return addresses.empty() ? std::string() : addresses.front();
}

// Checks that an address exists first, then that SmtpAddress accepts it; its problem text is
// appended to the message.
Checked checked() {
    std::string address = first();
    if (address.empty())
        return {{}, "There is no mail account whose address the mail could come from."};
    if (std::string problem = SmtpAddress::problem(address); !problem.empty())
        return {{}, "The address of the first mail account cannot send mail. " + problem};
    return {std::move(address), {}};
}

} // namespace UserAddress
