// The tables of the settings and e-mail files are created exactly as every earlier version
// created them: the same statements, column for column, and the same indexes. Files made by
// an earlier version are used unchanged, so a table created differently now would leave two
// kinds of file in the field.
#include "model/coremodels.h"
#include "persistence/sqlitedatabase.h"
#include "tests/support/datafixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class SchemaTest : public KestrixTest::FreshDataTest {
protected:
    void open() override {
        myMainDb = OVSQLiteDatabase::open(file("Kestrix Settings.db"));
        myEmailDb = OVSQLiteDatabase::open(file("Kestrix Email.db"));
        CoreModels::setDatabase(myMainDb);
        CoreModels::setEmailDatabase(myEmailDb);
        CoreModels::setupCoreModels();
        (void)CoreModels::deliveryModel();
    }
    // The statements the file keeps for the table and its indexes, the table first.
    static std::vector<std::string> schemaOf(OVDatabase& database, const char* table) {
        std::vector<std::string> out;
        for (auto rows = database.select({"SELECT sql FROM sqlite_master WHERE tbl_name = ? "
                                          "ORDER BY type DESC, name",
                                          {table}});
             !rows.eof(); rows.moveNext())
            out.push_back(rows.rawField("sql").toString());
        return out;
    }

    OVDatabasePtr myMainDb;
    OVDatabasePtr myEmailDb;
};

TEST_F(SchemaTest, TheSettingsAndMailTablesAreCreatedAsTheyAlwaysWere) {
    EXPECT_EQ(schemaOf(*myEmailDb, "email"),
              (std::vector<std::string>{
                  "CREATE TABLE email (emailid INTEGER PRIMARY KEY, userid integer, accountid "
                  "integer, headers text, body longtext, fromF text, subjectF text, dateF "
                  "datetime, downloaded datetime, trashdate datetime, toF text, score integer, "
                  "status integer, violations text, uid varchar(255), size double, online "
                  "boolean, deleted boolean, deliver boolean, retrieved boolean, large boolean, "
                  "quarantined boolean, file text, windowposition text, folder integer, "
                  "folderProcessed integer, smtpServer integer, goodtokens text, spamtokens text)",
                  "CREATE INDEX email_accountID_index ON email(accountID)",
                  "CREATE INDEX email_downloaded_index ON email(downloaded)",
                  "CREATE INDEX email_folder_index ON email(folder)",
                  "CREATE INDEX email_status_index ON email(status)",
              }));
    EXPECT_EQ(schemaOf(*myMainDb, "Settings"),
              (std::vector<std::string>{"CREATE TABLE Settings (id INTEGER PRIMARY KEY, UserID "
                                        "integer, SettingKey varchar, SettingValue varchar)"}));
    EXPECT_EQ(schemaOf(*myMainDb, "DeliverySettings"),
              (std::vector<std::string>{
                  "CREATE TABLE DeliverySettings (id INTEGER PRIMARY KEY, userid integer, "
                  "messageType integer, deliver boolean, trash boolean, trashSchedule integer)"}));
}

} // namespace
