// Test support: a test that runs against fresh database files in a private folder and starts
// "the program" over whenever it likes. Header only: the tests that use it link the layers it
// names.
#pragma once

#include "model/coremodels.h"
#include "persistence/database.h"
#include "persistence/model.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace KestrixTest {

class FreshDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(myDir.isValid());
        startOver();
    }
    void TearDown() override { forget(); }

    // Forgets every database, table and model, as a program that ends.
    static void forget() {
        CoreModels::reset();
        DatabaseGlobals::removeAllTables();
        OVModelGlobals::removeAllModels();
    }
    // What a program does at start: forget everything, then open().
    void startOver() {
        forget();
        open();
    }
    // Opens the test's files and sets its models up.
    virtual void open() = 0;

    [[nodiscard]] QString file(const char* name) const {
        return myDir.filePath(QString::fromUtf8(name));
    }

    QTemporaryDir myDir;
};

} // namespace KestrixTest
