// Record editors, record-set editors and query list boxes over real tables: what reaches the
// file (read from outside), how the rows follow the model, the sort kept across a restart and
// the rows loaded on a worker thread.
#include "desktop/boundcontrols.h"
#include "desktop/querylistbox.h"
#include "desktop/recordrect.h"
#include "desktop/recordsetrect.h"
#include "filter/rules.h"
#include "persistence/tableio.h"
#include "retrieval/accountmodels.h"
#include "tests/desktop/bounddata.h"
#include "tests/support/keyboardcheck.h"
#include "tests/support/testenv.h"
#include "tests/support/waitfor.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>

namespace {

using KestrixTest::waitFor;

// A table named "ListItems" with a text name, a boolean flag and an integer rank; the fixture
// hands it to the model that lists find by the name "ListItemsModel".
class ItemsTable : public OVTableIO {
public:
    ItemsTable() : OVTableIO("ListItems") {
        addField("name", "varchar");
        addField("flag", "boolean");
        addField("rank", "integer");
    }
};

// Each test gets the items table in the test database and its model registered globally; rows are
// added either as saved records (addItem) or by bulk SQL (addItems), and stored() checks the file
// through the outside reader.
class RecordEditorsTest : public KestrixTest::BoundDataTest {
protected:
    // The model must be registered under "ListItemsModel" before any list opens, since openList
    // and the loading tests find it only by that name through setListModelName.
    void open() override {
        BoundDataTest::open();
        myItems = std::make_shared<ItemsTable>();
        myDb->addTable(myItems);
        myModel = std::make_shared<OVModel>();
        myModel->setName("ListItemsModel");
        myModel->setIO(myItems);
        OVModelGlobals::setModel("ListItemsModel", myModel);
    }
    // Writes through a new record and save(), so the returned id is the stored row's id; flag
    // defaults to false.
    std::int64_t addItem(const std::string& name, int rank, bool flag = false) {
        OVRecordPtr record = myItems->getNewRecord();
        record->setField("name", name);
        record->setField("rank", rank);
        record->setField("flag", flag);
        record->save();
        return record->id();
    }
    // Inserts count rows in one transaction; the callback fills one row's values per call and
    // returns false when next reaches count, so with count 0 it stops on its first call.
    void addItems(int count) {
        int next = 0;
        myDb->beginTransaction();
        myDb->executeEach("INSERT INTO ListItems (name, flag, rank) VALUES (?, ?, ?)",
                          [&](std::vector<OVVariant>& values) {
                              if (next == count)
                                  return false;
                              // Row n gets name "item n", flag false and rank n; with 50000 rows
                              // the last is "item 49999" with rank 49999, which the thread test
                              // reads back.
                              values = {"item " + std::to_string(next), false, next};
                              ++next;
                              return true;
                          });
        myDb->commitTransaction();
    }
    // A list of the items' names and ranks in its own window, opened and showing every row.
    std::unique_ptr<OVQueryListbox> openList() {
        auto list = std::make_unique<OVQueryListbox>();
        list->setObjectName(QStringLiteral("ItemList"));
        list->setListModelName("ListItemsModel");
        list->setColumnNames("name, rank, flag");
        // Index 2 is flag, the third of the names set above, so that column is drawn and edited as
        // a checkbox.
        list->setCellType(2, OVQueryListModel::CellType::Checkbox);
        list->open();
        list->showAll();
        return list;
    }
    // Column 0 is name, read for every row in the list's current order, so sort and removal checks
    // compare plain name sequences.
    [[nodiscard]] static std::vector<std::string> names(OVQueryListbox& list) {
        std::vector<std::string> out;
        for (int row = 0; row < list.rows().rowCount(); ++row)
            out.push_back(list.rows().cell(row, 0).toString());
        return out;
    }
    // The text is pasted after WHERE as it stands; stored("1") counts every row in the table.
    [[nodiscard]] int stored(const std::string& where) {
        return myOutside->number("SELECT count(*) FROM ListItems WHERE " + where);
    }

    std::shared_ptr<ItemsTable> myItems;
    OVModelPtr myModel;
};

// A rule editor: the rule's name, and its conditions as rows of their own.
struct RuleEditor {
    // Builds window, record editor, name field and a set of condition rows over the rule-fields
    // model; the object names "FilterName" and "comparison" are the columns the saved text lands
    // in, as the first test's queries show.
    RuleEditor() {
        auto* layout = new QVBoxLayout(&window);
        editor = new OVRecordRect(&window);
        auto* inside = new QVBoxLayout(editor);
        name = new OVEditField(editor);
        name->setObjectName(QStringLiteral("FilterName"));
        conditions = new OVRecordSetRect(editor);
        conditions->setModel(RuleModels::ruleFieldsModel());
        // Each condition row made by addRecordRect is its own record editor holding one comparison
        // field.
        conditions->setRowFactory([](QWidget* parent) {
            auto* row = new OVRecordRect(parent);
            auto* text = new OVEditField(row);
            text->setObjectName(QStringLiteral("comparison"));
            (new QHBoxLayout(row))->addWidget(text);
            return row;
        });
        inside->addWidget(name);
        inside->addWidget(conditions);
        layout->addWidget(editor);
        // Links the condition rows to the rule through their FilterID column; on save both new
        // conditions get the rule's new id there.
        editor->setRelatedSet(conditions, "FilterID");
        // Binding runs only after every field and the condition set are in the window's tree.
        OVModelEditorGlobals::AttachEditorsToModel(window, RuleModels::rulesModel());
        window.show();
    }
    // Takes the first edit field under that row; rows().at throws for a row that was never added.
    [[nodiscard]] OVEditField* conditionField(std::size_t row) const {
        return conditions->rows().at(row)->findChild<OVEditField*>();
    }

    QWidget window;
    OVRecordRect* editor;
    OVEditField* name;
    OVRecordSetRect* conditions;
};

// Both conditions stay unstored until the rule is saved, and one save stores rule and conditions,
// even the untouched one, under the id the rule receives.
TEST_F(RecordEditorsTest, ARuleAndTwoNewConditionsSavedTogetherCarryTheRulesNewId) {
    RuleEditor rule;
    rule.conditions->addRecordRect();
    rule.conditions->addRecordRect();
    QTest::keyClicks(rule.conditionField(0), QStringLiteral("cheap pills"));
    // The second condition is left as it came.
    QTest::keyClicks(rule.name, QStringLiteral("Pills"));
    // Pushes the typed text into the record now instead of waiting, so the checks below see it.
    rule.name->flushPending();
    ASSERT_TRUE(rule.editor->record());
    // An id of -1 means the record exists in memory but has no stored row yet.
    EXPECT_EQ(rule.editor->recordID(), -1);
    EXPECT_EQ(myOutside->number("SELECT count(*) FROM RuleFields"), 0);

    QSignalSpy saved(rule.editor, &OVRecordRect::recordSaved);
    rule.editor->save();
    const std::int64_t id = rule.editor->recordID();
    ASSERT_GT(id, 0);
    ASSERT_EQ(saved.count(), 1);
    // The signal's first argument is the new id, the same one recordID() reports after save.
    EXPECT_EQ(saved.at(0).at(0).toLongLong(), id);
    EXPECT_EQ(myOutside->text("SELECT FilterName FROM RuleFilters WHERE RuleFilterID = " +
                              std::to_string(id)),
              "Pills");
    const std::string mine = " FROM RuleFields WHERE FilterID = " + std::to_string(id);
    EXPECT_EQ(myOutside->number("SELECT count(*)" + mine), 2);
    EXPECT_EQ(myOutside->number("SELECT count(*) FROM RuleFields"), 2);
    EXPECT_EQ(myOutside->text("SELECT comparison" + mine + " ORDER BY FieldID"), "cheap pills");

    // Opened again, the editor shows the rule with both conditions.
    RuleEditor again;
    again.editor->getRecord(id);
    EXPECT_EQ(again.name->text(), QStringLiteral("Pills"));
    ASSERT_EQ(again.conditions->rows().size(), 2u);
    EXPECT_EQ(again.conditionField(0)->text(), QStringLiteral("cheap pills"));
}

// Conditions added to an already stored rule are stored on the next save whether or not their
// defaults set FilterID.
TEST_F(RecordEditorsTest, ConditionsAddedToAStoredRuleAreStoredUnderItEvenWhenLeftAsTheyCame) {
    RuleEditor first;
    QTest::keyClicks(first.name, QStringLiteral("Stored"));
    first.name->flushPending();
    first.editor->save();
    const std::int64_t id = first.editor->recordID();
    ASSERT_GT(id, 0);
    const std::string mine =
        "SELECT count(*) FROM RuleFields WHERE FilterID = " + std::to_string(id);

    RuleEditor rule;
    rule.editor->getRecord(id);
    // One row as it comes, one whose defaults already name the rule.
    rule.conditions->addRecordRect();
    // Defaults apply to rows added afterwards, so the first row is added without them and the
    // second with them, covering both paths.
    rule.conditions->setRecordDefaults([id](OVRecord& record) { record.setField("FilterID", id); });
    rule.conditions->addRecordRect();
    rule.editor->save();
    EXPECT_EQ(myOutside->number(mine), 2);
}

// Each flushed edit writes the row at once, and a save or delete of the same record through
// another handle reaches the editor.
TEST_F(RecordEditorsTest, AnEditorInSaveModeOneSavesEachChangeAndFollowsChangesMadeElsewhere) {
    const std::int64_t id = addItem("first", 1);
    QWidget window;
    auto* editor = new OVRecordRect(&window);
    auto* name = new OVEditField(editor);
    name->setObjectName(QStringLiteral("name"));
    OVModelEditorGlobals::AttachEditorsToModel(window, myModel);
    editor->getRecord(id);
    EXPECT_EQ(name->text(), QStringLiteral("first"));

    QTest::keyClicks(name, QStringLiteral("!"));
    name->flushPending();
    // The '!' is typed after the loaded "first", so exactly one stored row reads "first!".
    EXPECT_EQ(stored("name = 'first!'"), 1);

    OVRecordPtr elsewhere = myItems->getRecord(id);
    elsewhere->setField("name", "renamed");
    elsewhere->save();
    EXPECT_EQ(name->text(), QStringLiteral("renamed"));

    QSignalSpy deleted(editor, &OVRecordRect::recordDeleted);
    // Deleting through the other handle, not the editor, still makes the editor emit recordDeleted
    // once.
    elsewhere->deleteRecord();
    EXPECT_EQ(deleted.count(), 1);
}

// With no keyring behind the session bus: the password reaches the account's password setter,
// never its column, and the field says that a keyring is needed.
TEST_F(RecordEditorsTest, ABoundPasswordGoesToTheAccountsSetterAndNeverToTheColumn) {
    // The bus address is pointed at a path among the test files and put back at the end; only
    // EXPECT checks run between, so the restore is always reached.
    const QByteArray savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(file("no-bus-here")));
    // The accounts database lives in its own file, which is opened again further down by a
    // separate reader to see what was written.
    CoreModels::setAccountsDatabase(OVSQLiteDatabase::open(file("Email Accounts.db")));
    AccountModels::setupDesktopDBs();
    QWidget window;
    window.setWindowTitle(QStringLiteral("Account"));
    auto* editor = new OVRecordRect(&window);
    auto* layout = new QVBoxLayout(editor);
    std::map<std::string, OVEditField*> fields;
    for (const char* key : {"username", "mailserver", "password"}) {
        fields[key] = new OVEditField(editor);
        fields[key]->setObjectName(QString::fromLatin1(key));
        layout->addWidget(fields[key]);
    }
    // The spy exists before the field becomes a password field and is typed into, so an emission
    // from then on is counted.
    QSignalSpy missing(fields["password"], &OVEditField::keyringMissing);
    fields["password"]->setPasswordField(true);
    OVModelEditorGlobals::AttachEditorsToModel(window, AccountModels::accountsModel());
    window.show();
    for (const auto& [key, text] :
         {std::pair{"username", "alice"}, std::pair{"mailserver", "mail.example.org"},
          std::pair{"password", "s3cret-pw"}}) {
        QTest::keyClicks(fields[key], QString::fromLatin1(text));
        fields[key]->flushPending();
    }
    // wait returns false if the signal already came before the call, so an earlier single emission
    // also passes.
    EXPECT_TRUE(missing.wait(30000) || missing.count() == 1);
    EXPECT_TRUE(fields["password"]->placeholderText().contains(QLatin1String("keyring")));
    KestrixTest::OutsideReader accounts(file("Email Accounts.db"));
    EXPECT_EQ(accounts.number("SELECT count(*) FROM Accounts WHERE username = 'alice'"), 1);
    // A NULL password also fails "<> ''", so this holds both when the column is empty and when it
    // is never written.
    EXPECT_EQ(accounts.number("SELECT count(*) FROM Accounts WHERE password <> ''"), 0);
    EXPECT_EQ(accounts.number("SELECT count(*) FROM Accounts WHERE password LIKE '%s3cret%'"), 0);
    qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
}

// Removing through the list deletes the stored record too; rows also follow deletes, edits and
// inserts made through records.
TEST_F(RecordEditorsTest, AListDeletingItsOwnRowLosesExactlyThatRow) {
    const std::int64_t a = addItem("a", 1);
    const std::int64_t b = addItem("b", 2);
    const std::int64_t c = addItem("c", 3);
    auto list = openList();
    ASSERT_EQ(list->rows().rowCount(), 3);
    QSignalSpy removed(list.get(), &OVQueryListbox::rowRemoved);

    EXPECT_TRUE(list->removeRow(list->rowOfID(b)));
    EXPECT_EQ(names(*list), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(removed.count(), 1);
    // Three rows were stored and one removed, leaving 2.
    EXPECT_EQ(stored("1"), 2);

    // Rows follow what happens to their records elsewhere.
    myItems->getRecord(a)->deleteRecord();
    EXPECT_EQ(names(*list), (std::vector<std::string>{"c"}));
    OVRecordPtr changed = myItems->getRecord(c);
    changed->setField("name", "c2");
    changed->save();
    addItem("d", 4);
    EXPECT_EQ(names(*list), (std::vector<std::string>{"c2", "d"}));
}

// Add starts enabled while remove and edit wait for a selection; the cancel hook is asked with the
// row and a true answer keeps both row and record.
TEST_F(RecordEditorsTest, CancelRemoveKeepsTheRowAndTheRecordAndTheButtonsFollowTheSelection) {
    addItem("a", 1);
    addItem("b", 2);
    auto list = openList();
    QPushButton add(QStringLiteral("&Add"));
    QPushButton remove(QStringLiteral("&Remove"));
    QPushButton edit(QStringLiteral("&Edit"));
    list->addButton(QStringLiteral("add"), &add);
    list->addButton(QStringLiteral("remove"), &remove);
    list->addButton(QStringLiteral("edit"), &edit);
    EXPECT_TRUE(add.isEnabled());
    EXPECT_FALSE(remove.isEnabled());
    EXPECT_FALSE(edit.isEnabled());
    // Selects "a", the record in row 0, which is the row the cancel hook is then asked about.
    list->selectRecord(list->IDofRow(0));
    EXPECT_TRUE(remove.isEnabled());
    EXPECT_TRUE(edit.isEnabled());

    std::vector<int> asked;
    list->setCancelRemove([&asked](int row) {
        asked.push_back(row);
        return true;
    });
    remove.click();
    EXPECT_EQ(asked, std::vector<int>{0});
    EXPECT_EQ(list->rows().rowCount(), 2);
    EXPECT_EQ(stored("1"), 2);

    // An empty function clears the hook, so the next click removes row 0 ("a") and its record.
    list->setCancelRemove({});
    remove.click();
    EXPECT_EQ(names(*list), std::vector<std::string>{"b"});
    EXPECT_EQ(stored("1"), 1);
}

// Two header clicks give ascending then descending by name, and sort and width are kept in the
// display prefs under the list's object name.
TEST_F(RecordEditorsTest, TheSortColumnAndDirectionComeBackAfterReopening) {
    addItem("b", 1);
    addItem("c", 2);
    addItem("a", 3);
    {
        auto list = openList();
        list->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
        QHeaderView* header = list->header();
        // Five pixels into section 0 at half the header's height lands on the name column's
        // header.
        const QPoint name(header->sectionViewportPosition(0) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, name);
        EXPECT_EQ(names(*list), (std::vector<std::string>{"a", "b", "c"}));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, name);
        EXPECT_EQ(names(*list), (std::vector<std::string>{"c", "b", "a"}));
        list->setColumnWidth(0, 222);
        list->hide();
    }
    const OVModelPtr prefs = OVModelGlobals::displayPrefsModel();
    // The stored column is 1 for column 0 and the direction -1 for descending; after reopening,
    // sortColumn() reports 0 again.
    EXPECT_EQ(prefs->value("ItemList_selectedColumn").toInt(), 1);
    EXPECT_EQ(prefs->value("ItemList_sortDirection").toInt(), -1);

    // The list opened after this has no state of its own, so column 0, descending order and width
    // 222 can only come from the stored prefs.
    startOver();
    auto list = openList();
    EXPECT_EQ(list->sortColumn(), 0);
    EXPECT_EQ(list->sortDirection(), OVQueryListbox::SortDirection::Descending);
    EXPECT_EQ(list->orderClause(), " ORDER by name DESC");
    EXPECT_EQ(names(*list), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(list->columnWidth(0), 222);
}

// Binding makes the editor load whatever record the list selects, and typing in the editor updates
// that record's row in the list.
TEST_F(RecordEditorsTest, AnEditorBoundToAListShowsItsSelectedRecord) {
    addItem("a", 1);
    const std::int64_t b = addItem("b", 2);
    auto list = openList();
    QWidget window;
    auto* editor = new OVRecordRect(&window);
    auto* name = new OVEditField(editor);
    name->setObjectName(QStringLiteral("name"));
    OVModelEditorGlobals::AttachEditorsToModel(window, myModel);
    editor->bind(list.get());
    list->selectRecord(b);
    EXPECT_EQ(editor->recordID(), b);
    EXPECT_EQ(name->text(), QStringLiteral("b"));
    // Typing there changes the row.
    QTest::keyClicks(name, QStringLiteral("2"));
    name->flushPending();
    EXPECT_EQ(list->rows().cell(list->rowOfID(b), 0).toString(), "b2");
}

// Checking a cell saves the flag to the file and emits CellAction once; export writes the named
// columns tab-separated, one line per row.
TEST_F(RecordEditorsTest, CheckboxCellsWriteAndSaveTheirRecordAndRowsExport) {
    const std::int64_t id = addItem("a", 1);
    auto list = openList();
    QSignalSpy action(list.get(), &OVQueryListbox::CellAction);
    const QModelIndex cell = list->rows().index(0, 2);
    EXPECT_TRUE(list->rows().flags(cell) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(list->rows().setData(cell, Qt::Checked, Qt::CheckStateRole));
    // The boolean is stored as 1, so one row matches both flag = 1 and the id.
    EXPECT_EQ(stored("flag = 1 AND id = " + std::to_string(id)), 1);
    EXPECT_EQ(action.count(), 1);
    EXPECT_EQ(list->rows().data(cell, Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);

    const QString file = this->file("items.txt");
    list->exportRows(file, "name,rank");
    EXPECT_EQ(KestrixTest::readFile(file).trimmed(), QByteArray("a\t1"));
}

// The hook runs on the loader thread at its first progress call; it records that thread and blocks
// until the main thread has run a queued call, proving the main thread serves calls while loading.
TEST_F(RecordEditorsTest, FiftyThousandRowsLoadOffTheMainThreadWhileItServesCalls) {
    addItems(50000);
    auto list = std::make_unique<OVQueryListbox>();
    list->setObjectName(QStringLiteral("BigList"));
    list->setListModelName("ListItemsModel");
    list->setColumnNames("name,rank");
    list->setLoadInThread(true);
    list->open();

    std::promise<void> served;
    std::future<void> servedNow = served.get_future();
    // Starts true so that if the hook never runs the check that the loader was off the main thread
    // fails.
    std::atomic<bool> loaderOnMain{true};
    // Only the first progress call records the thread and blocks; later calls pass straight
    // through.
    std::once_flag first;
    list->setLoadProgressHook([&](std::size_t) {
        std::call_once(first, [&] {
            loaderOnMain = QThread::currentThread() == qApp->thread();
            // The loader waits until the main thread has served a call made meanwhile.
            servedNow.wait_for(std::chrono::seconds(30));
        });
    });
    QSignalSpy done(list.get(), &OVQueryListbox::QueryDone);
    QSignalSpy canceled(list.get(), &OVQueryListbox::RowLoadingCanceled);
    list->showAll();
    // showAll returns while rows are still loading, with the busy dialog already up.
    ASSERT_TRUE(list->loading());
    ASSERT_TRUE(list->busyDialog());
    EXPECT_EQ(list->busyDialog()->labelText(), QStringLiteral("Getting list rows..."));
    bool loadingWhileServed = false;
    // The queued call runs only once the main loop spins inside waitFor; the loader is then
    // blocked in the hook, so loading() must still be true.
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            loadingWhileServed = list->loading();
            served.set_value();
        },
        Qt::QueuedConnection);
    // Up to 60 seconds for the single QueryDone that ends the load.
    ASSERT_TRUE(waitFor([&] { return done.count() == 1; }, 60000));
    EXPECT_TRUE(loadingWhileServed);
    EXPECT_FALSE(loaderOnMain);
    EXPECT_FALSE(list->loading());
    EXPECT_EQ(canceled.count(), 0);
    EXPECT_EQ(list->rows().rowCount(), 50000);
    EXPECT_EQ(list->rows().cell(49999, 0).toString(), "item 49999");
}

// The loader is held at its first progress call while cancel is pressed, then released; loading
// ends with one RowLoadingCanceled, one QueryDone and fewer than 50000 rows.
TEST_F(RecordEditorsTest, LoadingRowsCanBeCanceled) {
    addItems(50000);
    auto list = std::make_unique<OVQueryListbox>();
    list->setObjectName(QStringLiteral("BigList"));
    list->setListModelName("ListItemsModel");
    list->setColumnNames("name,rank");
    list->setLoadInThread(true);
    list->open();

    std::promise<void> pressed;
    std::future<void> pressedNow = pressed.get_future();
    // Set on the loader thread and read by the main thread's wait, hence atomic.
    std::atomic<bool> reached{false};
    std::once_flag first;
    list->setLoadProgressHook([&](std::size_t) {
        std::call_once(first, [&] {
            reached = true;
            pressedNow.wait_for(std::chrono::seconds(30));
        });
    });
    QSignalSpy done(list.get(), &OVQueryListbox::QueryDone);
    QSignalSpy canceled(list.get(), &OVQueryListbox::RowLoadingCanceled);
    list->showAll();
    ASSERT_TRUE(waitFor([&] { return reached.load(); }, 30000));
    QProgressDialog* busy = list->busyDialog();
    ASSERT_TRUE(busy);
    // The first push button under the progress dialog is taken as its cancel button.
    auto* cancel = busy->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    cancel->click();
    EXPECT_EQ(busy->labelText(), QStringLiteral("Canceling..."));
    // Releasing the loader only after the click lets it see the cancel before loading more rows.
    pressed.set_value();
    ASSERT_TRUE(waitFor([&] { return canceled.count() == 1; }, 30000));
    EXPECT_EQ(done.count(), 1);
    EXPECT_FALSE(list->loading());
    EXPECT_LT(list->rows().rowCount(), 50000);
}

TEST_F(RecordEditorsTest, AListAndARuleEditorWorkFromTheKeyboard) {
    addItem("a", 1);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Items"));
    auto* layout = new QVBoxLayout(&window);
    // release hands the list to the window through setParent, so only the window's destruction
    // deletes it.
    OVQueryListbox* list = openList().release();
    list->setParent(&window);
    auto* buttons = new QHBoxLayout;
    for (const auto& [action, text] :
         {std::pair{"add", "&Add"}, std::pair{"remove", "&Remove"}, std::pair{"edit", "&Edit"}}) {
        auto* button = new QPushButton(QString::fromLatin1(text), &window);
        list->addButton(QString::fromLatin1(action), button);
        buttons->addWidget(button);
    }
    layout->addWidget(list);
    layout->addLayout(buttons);
    window.show();
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(window));

    RuleEditor rule;
    rule.conditions->addRecordRect();
    rule.conditions->addRecordRect();
    // The rule editor is checked with two condition rows present, so the rows' fields are part of
    // the keyboard and scaling check.
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(rule.window));
}

} // namespace
