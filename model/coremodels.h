// Model layer: the process-wide databases and models that both programs set up at start.
//
// The set-up opens nothing itself: the caller opens the database files and hands them over
// through the setters, then runs setupCoreModels(), the display preferences and
// setDesktopPrefs(). Reading a database before it was handed over is a developer error.
#pragma once

#include "model/delivery.h"
#include "model/settings.h"
#include "persistence/database.h"
#include "persistence/model.h"

#include <QString>
#include <functional>
#include <memory>
#include <string_view>

namespace CoreModels {

void setDatabase(OVDatabasePtr database);
void setEmailDatabase(OVDatabasePtr database);
void setAccountsDatabase(OVDatabasePtr database);
void setBayesianDatabase(OVDatabasePtr database);
// Each raises an OVException of level 5 when its database was not set.
[[nodiscard]] OVDatabasePtr database();
[[nodiscard]] OVDatabasePtr emailDatabase();
[[nodiscard]] OVDatabasePtr accountsDatabase();
[[nodiscard]] OVDatabasePtr bayesianDatabase();
// Whether the Bayesian database was set: a program runs on without the classifier when its
// file does not open.
[[nodiscard]] bool hasBayesianDatabase();

[[nodiscard]] SettingsDBModelPtr SettingsModel();
void setSettingsModel(SettingsDBModelPtr model);
[[nodiscard]] OVModelPtr UIDsModel();
void setUIDsModel(OVModelPtr model);

// The tables and models of the stored mail that live in layers below this one (the sender
// lists, the message UIDs); the program hands their set-up in.
using MailTablesSetup = std::function<void()>;

// setupCoreData, then setupCorePrefs.
void setupCoreModels(const MailTablesSetup& moreMailTables = {});
// The tables and models of the stored mail: the e-mail table, then moreMailTables. A failure is
// logged as a level-3 error and the start-up goes on.
void setupCoreData(const MailTablesSetup& moreMailTables = {});
// The settings table and the model "Settings" in save mode 1, loaded, with the core defaults
// written on the first run.
void setupCorePrefs();
// The agent's first-run settings; run by both programs after the desktop models.
void setDesktopPrefs();
// The model "DeliverySettings" on the main database, created on first request.
[[nodiscard]] DeliveryModelPtr deliveryModel();
// The model "displayPrefs" in save mode 1, stored in the flat file; from then on debug mode is
// its value "debugMode".
OVModelPtr setupDisplayPrefs(const QString& file);

// Forgets every database and model; for tests that start over.
void reset();

} // namespace CoreModels

namespace FilterGlobals {

// The main database.
[[nodiscard]] OVDatabasePtr db();
// Registers the table with the main database under the name unless a table of that name is
// registered already; returns the registered table.
OVTablePtr GetFilterTable(std::string_view name, const OVTablePtr& table);

} // namespace FilterGlobals
