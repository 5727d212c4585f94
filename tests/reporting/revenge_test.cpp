// The reporting authorities: the shipped rows, added once each and switched off, and new rows.
#include "tests/reporting/revengefixture.h"

#include <map>

namespace {

using KestrixTest::RevengeFixture;

// One Revenge row as read back. The six flags come from the columns sendattachment, dontdelete,
// manualrevenge, autorevenge, canautorevenge and hassettings, in that order.
struct Row {
    int type;
    std::string address;
    bool sendattachment, dontdelete, manual, automatic, canauto, hassettings;
};

class RevengeTableTest : public RevengeFixture {
protected:
    // Reads every row straight from the settings database, keyed by programID, so a repeated
    // programID would overwrite the earlier row and size() counts distinct ids.
    std::map<int, Row> rows() {
        std::map<int, Row> out;
        for (auto set = myMainDb->select({"select * from Revenge", {}}); !set.eof(); set.moveNext())
            out[set.field("programID").toInt()] = {set.field("type").toInt(),
                                                   set.field("emailaddress").toString(),
                                                   set.field("sendattachment").toBool(),
                                                   set.field("dontdelete").toBool(),
                                                   set.field("manualrevenge").toBool(),
                                                   set.field("autorevenge").toBool(),
                                                   set.field("canautorevenge").toBool(),
                                                   set.field("hassettings").toBool()};
        return out;
    }
};

TEST_F(RevengeTableTest, ShipsSixAuthoritiesSwitchedOffThatCannotBeDeleted) {
    (void)RevengeSettings::RevengeModel();
    // The RevengeModel call above is made for its effect on the table: only after it are the six
    // shipped rows expected.
    const auto shipped = rows();
    ASSERT_EQ(shipped.size(), 6u);
    // programID: type, attachment, can be automatic, has settings.
    const std::map<int, std::tuple<int, bool, bool, bool>> expected = {
        {1, {1, false, true, true}},  {2, {1, false, true, true}},  {4, {2, false, true, false}},
        {5, {2, false, true, false}}, {6, {2, true, false, false}}, {7, {2, false, false, false}},
    };
    for (const auto& [program, values] : expected) {
        SCOPED_TRACE(program);
        // Asserted first because at() below would throw on a missing program.
        ASSERT_TRUE(shipped.count(program));
        const Row& row = shipped.at(program);
        EXPECT_EQ(row.type, std::get<0>(values));
        EXPECT_EQ(row.sendattachment, std::get<1>(values));
        EXPECT_EQ(row.canauto, std::get<2>(values));
        EXPECT_EQ(row.hassettings, std::get<3>(values));
        EXPECT_TRUE(row.dontdelete);
        EXPECT_FALSE(row.manual);
        EXPECT_FALSE(row.automatic);
        // Every mail authority has an address a report can go to.
        if (row.type == 2) {
            // Only type 2 rows are checked for a usable report address.
            EXPECT_EQ(ReportForms::destinationProblem(row.address), "");
        }
    }
    // With every shipped row switched off, neither the list for false nor the list for true has an
    // entry.
    EXPECT_EQ(RevengeSettings::revengeTable()->enabledRevengeRecords(false).size(), 0u);
    EXPECT_EQ(RevengeSettings::revengeTable()->enabledRevengeRecords(true).size(), 0u);
}

TEST_F(RevengeTableTest, ShippedRowsAreAddedOnlyWhenMissing) {
    (void)RevengeSettings::RevengeModel();
    // The user's edits to row 5 and the deletion of row 6 come before startOver, so the second
    // RevengeModel call meets an existing table with one row missing.
    myMainDb->execute({"update Revenge set emailaddress = 'mine@example.org', manualrevenge = 1 "
                       "where programID = 5",
                       {}});
    myMainDb->execute({"delete from Revenge where programID = 6", {}});
    startOver();
    (void)RevengeSettings::RevengeModel();
    const auto again = rows();
    EXPECT_EQ(again.size(), 6u);
    // Row 5 keeps the user's address and its manual flag, so an existing row is not overwritten.
    // Row 6 comes back with its shipped values: attachment on, manual off.
    EXPECT_EQ(again.at(5).address, "mine@example.org");
    EXPECT_TRUE(again.at(5).manual);
    EXPECT_TRUE(again.at(6).sendattachment);
    EXPECT_FALSE(again.at(6).manual);
}

TEST_F(RevengeTableTest, NewRowsAndTheEnabledLists) {
    const auto table = RevengeSettings::revengeTable();
    // A new row defaults to type 2, a placeholder name and an empty address, with only
    // canautorevenge on.
    const auto record = std::dynamic_pointer_cast<RevengeRecord>(table->getNewRecord());
    EXPECT_EQ(record->type(), 2);
    EXPECT_EQ(record->name(), "Untitled Reporting Authority");
    EXPECT_EQ(record->emailaddress(), "");
    EXPECT_TRUE(record->canautorevenge());
    EXPECT_FALSE(record->sendattachment() || record->dontdelete() || record->manualrevenge() ||
                 record->autorevenge() || record->hassettings());
    record->setField(RevengeColumns::autorevenge, true);
    record->setField(RevengeColumns::emailaddress, "abuse@example.net");
    record->save();
    // After these calls, row 5 is enabled for manual reports only, row 1 for both, and the saved
    // new row for automatic reports only.
    enable(5, true, false);
    enable(1, true, true);

    std::vector<int> manual, automatic;
    for (const auto& destination : table->enabledRevengeRecords(false))
        manual.push_back(destination.programID);
    for (const auto& destination : table->enabledRevengeRecords(true))
        automatic.push_back(destination.programID);
    EXPECT_EQ(manual, (std::vector<int>{1, 5}));
    // The saved new row shows up with programID 0 and comes after row 1, so this list is not in
    // ascending programID order.
    EXPECT_EQ(automatic, (std::vector<int>{1, 0}));
    EXPECT_TRUE(table->spamXon("autorevenge"));
    EXPECT_FALSE(table->spamXon("sendattachment"));
    // A string holding more than a column name gives false.
    EXPECT_FALSE(table->spamXon("dontdelete; drop table Revenge"));
    // The model keeps no record: the file is read each time.
    EXPECT_TRUE(RevengeSettings::RevengeModel()->data().isEmpty());
}

} // namespace
