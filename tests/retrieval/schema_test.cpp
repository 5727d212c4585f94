// The account tables are created exactly as every earlier version created them: the same
// statements, column for column. Files made by an earlier version are used unchanged, so a
// table created differently now would leave two kinds of file in the field.
#include "tests/retrieval/accountfixture.h"

namespace {

using AccountSchemaTest = KestrixTest::AccountFixture;

// The statements the file keeps for the table and its indexes, the table first.
std::string schemaQuery(const char* table) {
    return std::string("SELECT sql FROM sqlite_master WHERE tbl_name = '") + table +
           "' ORDER BY type DESC, name";
}

TEST_F(AccountSchemaTest, TheAccountTablesAreCreatedAsTheyAlwaysWere) {
    EXPECT_EQ(columnFromFile(accountsFile(), schemaQuery("Accounts").c_str()),
              (std::vector<std::string>{
                  "CREATE TABLE Accounts (accountid INTEGER PRIMARY KEY, userid integer, "
                  "description varchar(255), enabled boolean, username varchar, mailserver "
                  "varchar, password varchar, emailaddress varchar, accountType integer, proxied "
                  "boolean, emailAccountID varchar, emailProgramName varchar, emailProgramCode "
                  "varchar, usecustomport boolean, originalPort integer, ssl integer)"}));
    EXPECT_EQ(columnFromFile(mainFile(), schemaQuery("OutAccounts").c_str()),
              (std::vector<std::string>{
                  "CREATE TABLE OutAccounts (accountid INTEGER PRIMARY KEY, userid integer, "
                  "description varchar(255), enabled boolean, username varchar, mailserver "
                  "varchar, password varchar, accountType integer, authtype integer, ssl "
                  "integer, usecustomport boolean, port integer)"}));
}

} // namespace
