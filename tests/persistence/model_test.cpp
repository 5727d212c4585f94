/*
 * Tests the model registry, flat file stores and undo recording. FlatFileTest points each model at
 * a Windows.txt file in the test's temporary folder. attach builds a fresh model on that file, so
 * a second attach shows what a reload finds.
 */
#include "tests/persistence/fixtures.h"

#include "persistence/flatfileio.h"
#include "tests/support/testenv.h"

#include <QFile>

using namespace KestrixTest;

namespace {

class FlatFileTest : public PersistenceTest {
protected:
    [[nodiscard]] QString storePath() const {
        return myDir.filePath(QStringLiteral("Windows.txt"));
    }
    OVModelPtr attach() {
        auto model = std::make_shared<OVModel>();
        model->setIO(std::make_shared<OVFlatFileIO>(storePath()));
        return model;
    }
};

} // namespace

TEST_F(PersistenceTest, TheRegistryCreatesModelsOnlyWhenAsked) {
    EXPECT_EQ(OVModelGlobals::model("Nothing"), nullptr);
    // Lookup alone returns null for an unknown name. Passing true creates and registers a model
    // that keeps the default name and is found again under any case.
    auto made = OVModelGlobals::model("Something", true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name(), "Untitled Model");
    EXPECT_TRUE(made->data().isEmpty());
    EXPECT_EQ(OVModelGlobals::model("SOMETHING"), made);
    const auto prefs = OVModelGlobals::displayPrefsModel();
    EXPECT_EQ(prefs, OVModelGlobals::model("displayPrefs"));
}

TEST_F(FlatFileTest, SaveModeTwoAnnouncesAtOnceButWritesOnlyWhenSwitchedBack) {
    auto model = attach();
    OVEventGlobals::ListenTo(&myEvents, model.get());
    // Save mode 2 announces each change at once but defers writing. Switching back to mode 1
    // writes the pending change, clears modified and emits ModelSaved.
    model->setSavemode(2);
    model->setValue("debugMode", true);
    EXPECT_EQ(myEvents.named("ModelKeyChanged").size(), 1u);
    EXPECT_TRUE(model->modified());
    EXPECT_FALSE(QFile::exists(storePath()));

    model->setSavemode(1);
    EXPECT_FALSE(model->modified());
    EXPECT_EQ(myEvents.named("ModelSaved").size(), 1u);
    // The file holds a key line followed by a value line, and the boolean is written as True.
    EXPECT_EQ(readFile(storePath()), QByteArray("debugMode\nTrue\n"));
}

TEST_F(FlatFileTest, KeysAndValuesSurviveTheFileWhateverTheyHold) {
    const std::string pairs[][2] = {
        {"two lines", "first\nsecond"},
        {"OVNEWLINEENCODER_START-looks encoded", "plain"},
        {"empty", ""},
        {"trailing", "line\n"},
    };
    {
        // This model is released at the end of the block, before the file is read; the later
        // attach loads the store afresh.
        auto model = attach();
        for (const auto& [key, value] : pairs)
            model->setValue(key, value);
    }
    const QByteArray text = readFile(storePath());
    // The value with a line break is newline-encoded: the break at position 6 becomes x, which
    // keeps one key and one value per line.
    EXPECT_TRUE(text.contains("OVNEWLINEENCODER_START-6--firstxsecond\n")) << text.toStdString();

    auto reloaded = attach();
    EXPECT_FALSE(reloaded->modified());
    EXPECT_EQ(reloaded->data().count(), std::size(pairs));
    for (const auto& [key, value] : pairs)
        EXPECT_EQ(reloaded->value(key).toString(), value) << key;
}

TEST_F(FlatFileTest, AnEmptyModelWritesAnEmptyFileAndAFailedSaveKeepsTheOldOne) {
    auto model = attach();
    model->save();
    EXPECT_TRUE(QFile::exists(storePath()));
    EXPECT_TRUE(readFile(storePath()).isEmpty());

    // In the default save mode this value is written at once, which gives the file contents
    // checked at the end.
    model->setValue("kept", "yes");
    // A store whose folder is gone cannot be written; the failure is logged, not raised.
    auto lost = std::make_shared<OVModel>();
    lost->setIO(std::make_shared<OVFlatFileIO>(myDir.filePath(QStringLiteral("gone/Windows.txt"))));
    lost->setSavemode(2);
    lost->setValue("a", "b");
    // The save to the unreachable store fails without throwing and leaves that model modified,
    // while the first store's file keeps its contents.
    EXPECT_NO_THROW(lost->save());
    EXPECT_TRUE(lost->modified());
    EXPECT_EQ(readFile(storePath()), QByteArray("kept\nyes\n"));
}

TEST_F(PersistenceTest, AnUndoManagerReceivesTheOldValueOfEveryChange) {
    auto model = std::make_shared<OVModel>();
    auto undo = std::make_shared<OVUndoManager>();
    model->setUndoManager(undo);
    model->setValue("k", 1);
    model->setValue("k", 2);
    const auto events = undo->events();
    ASSERT_EQ(events.size(), 2u);
    // The undo manager receives the value before each change: null for the first set, then 1.
    EXPECT_TRUE(events[0]->getNamedParameter("value").isNull());
    EXPECT_EQ(events[1]->getNamedParameter("value"), OVVariant(1));
}
