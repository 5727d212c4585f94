// Test support for the fetch: the program's data in private folders, opened as the agent opens
// it, accounts made in it, and a look at the UID table and the stored mail.
#pragma once

#include "model/coremodels.h"
#include "model/emailtable.h"
#include "retrieval/accountmodels.h"
#include "retrieval/uids.h"
#include "startup/programdata.h"
#include "tests/support/datafixture.h"
#include "tests/support/testenv.h"
#include "tests/support/waitfor.h"

#include <map>
#include <string>
#include <vector>

namespace KestrixTest {

class FetchDataTest : public FreshDataTest {
protected:
    void open() override { ProgramData::open(); }

    [[nodiscard]] static KXUIDsTablePtr uidTable() {
        return std::dynamic_pointer_cast<KXUIDsModel>(CoreModels::UIDsModel())->Table();
    }
    // Every UID row of the account: uid -> scheduled for deletion.
    [[nodiscard]] static std::map<std::string, bool> uidRows(std::int64_t account) {
        std::map<std::string, bool> rows;
        for (const std::string& uid : uidTable()->UIDsForAccount(account))
            rows[uid] = uidTable()->Record_(uid, account)->scheduledForDeletion();
        return rows;
    }
    // The subjects of the stored messages of the account, in the order stored.
    [[nodiscard]] static std::vector<std::string> storedSubjects(std::int64_t account) {
        std::vector<std::string> subjects;
        const OVRecordSet rows = CoreModels::emailDatabase()->select(
            {"select subjectF from email where accountID = ? order by emailid", {account}});
        for (OVRecordSet row = rows; !row.eof(); row.moveNext())
            subjects.push_back(row.field("subjectF").toString());
        return subjects;
    }

    ScopedXdgHome myHome; // before the data is opened: each test has files of its own
};

} // namespace KestrixTest
