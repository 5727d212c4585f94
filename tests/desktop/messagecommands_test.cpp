// The message commands of the main window on a seeded e-mail database with the stand-in agent:
// the codes and id order the agent receives for each command, marking good with the send options
// sheet for what is no longer on the server, the trash, delivery and server marks in the
// database, the menu's enabling and check marks, the contextual menu, opening many messages, the
// send options sheet's addresses and the report options dialog.
#include "desktop/boundcontrols.h"
#include "desktop/displayprefs.h"
#include "desktop/mailboxdrawer.h"
#include "desktop/mailboxlist.h"
#include "desktop/maillist.h"
#include "desktop/mainwindow.h"
#include "desktop/messagecommands.h"
#include "desktop/messagewindow.h"
#include "desktop/reportoptions.h"
#include "desktop/sendersheet.h"
#include "desktop/sendoptions.h"
#include "reporting/revenge.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/keyboardcheck.h"
#include "tests/support/seededmail.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <map>

namespace KestrixTest {
namespace {

using Code = MessageCommands::Code;

// Every stored column value of the message.
struct Stored {
    // The folder column as an int; in these tests a trashed message reads 2 and the kept message
    // in the list reads 1.
    int folder;
    // The deliver column as an int; the tests expect 1 once delivery to the e-mail program is
    // switched on and 0 after it is cleared.
    int deliver;
    // True when trashdate holds a value, worked out in stored() as neither an empty text nor the
    // text "NULL".
    bool trashdateSet;
};

class MessageCommandsTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        startApp();
        // Account 1 is proxied, account 2 a helper account (its e-mail program collects itself).
        addAccount("proxied", true);
        addAccount("helper", false);
        // The agent is started only after both accounts exist. The wait holds SetUp until the
        // client reports the connection, since most commands send their codes to the agent.
        ASSERT_TRUE(myAgent.start());
        ASSERT_TRUE(waitFor([this] { return myApp->client().agentConnected(); }, 5000));
        MainWindow& main = window();
        // The window is shown and made active before any test runs because the tests press keys on
        // the list and trigger menu items; the ASSERT aborts SetUp if the window never becomes
        // active.
        main.show();
        main.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    }

    // Shortcuts that reach the list and the command handler through the app's main window.
    MainWindow& window() { return myApp->mainWindow(); }
    MailList& list() { return window().mailList(); }
    MessageCommands& commands() { return window().messageCommands(); }

    // Stores the message with the fixture's addMessage and remembers the seeded values under the
    // returned id. If an id ever repeats, emplace keeps the first entry.
    std::int64_t add(const SeededMessage& message) {
        const std::int64_t id = addMessage(message);
        mySeeded.emplace(id, message);
        return id;
    }
    // Shows the view of the type code and waits for its rows.
    void show(int typeCode) {
        // The spy is made before showType so a QueryDone emitted during the call is still counted.
        // The wait then also needs loading() to be false, for up to ten seconds.
        QSignalSpy done(&list(), &OVQueryListbox::QueryDone);
        window().showType(typeCode);
        ASSERT_TRUE(waitFor([&] { return !done.isEmpty() && !list().loading(); }, 10000));
    }
    void reload() {
        // Same pattern as show(): spy first, then reload, then wait for the reloaded signal and an
        // idle list.
        QSignalSpy done(&list(), &MailList::reloaded);
        list().reload();
        ASSERT_TRUE(waitFor([&] { return !done.isEmpty() && !list().loading(); }, 10000));
    }
    void selectIDs(const std::vector<std::int64_t>& ids) {
        // Clearing first makes each call set the selection to exactly these ids rather than add to
        // what was already selected.
        list().clearSelection();
        for (const std::int64_t id : ids) {
            const int row = list().rowOfID(id);
            // A failed ASSERT here returns only from this helper, leaving the earlier rows
            // selected; gtest still records the failure for the test.
            ASSERT_GE(row, 0) << "message " << id << " not listed";
            // Selecting column 0 with the Rows flag selects each whole row, as a click in the list
            // would.
            list().selectionModel()->select(list().rows().index(row, 0),
                                            QItemSelectionModel::Select |
                                                QItemSelectionModel::Rows);
        }
    }
    // The ids of the listed rows from the last row to the first.
    std::string lastRowFirst(const std::vector<std::int64_t>& ids) {
        // Pairs of (row, id). Sorting through reverse iterators orders them by descending row, so
        // ids at rows 0, 2 and 1 come out as those at rows 2, 1 and 0. An unlisted id has row -1
        // and lands last.
        std::vector<std::pair<int, std::int64_t>> rows;
        for (const std::int64_t id : ids)
            rows.emplace_back(list().rowOfID(id), id);
        std::sort(rows.rbegin(), rows.rend());
        std::vector<std::int64_t> ordered;
        for (const auto& [row, id] : rows)
            ordered.push_back(id);
        // The text is built with the same idText the commands use; the first test checks that it
        // has single spaces and no double space.
        return MessageCommands::idText(ordered);
    }
    // The codes and texts the agent received since the last call.
    std::vector<std::pair<int, std::string>> sent(std::size_t atLeast) {
        // Waits up to five seconds for at least atLeast SendTextToApp events. EXPECT rather than
        // ASSERT lets the caller still compare whatever did arrive.
        EXPECT_TRUE(
            waitFor([&] { return myAgent.received("SendTextToApp").size() >= atLeast; }, 5000));
        // The short pause lets any further event arrive, so a caller asserting the exact count
        // also catches codes sent beyond those expected.
        QTest::qWait(50);
        std::vector<std::pair<int, std::string>> codes;
        for (const OVEventPtr& event : myAgent.received("SendTextToApp"))
            codes.emplace_back(event->getNamedParameter("code").toInt(),
                               event->getNamedParameter("text").toString());
        // Clearing makes the next call return only events sent after this one.
        myAgent.clearReceived();
        return codes;
    }
    Stored stored(std::int64_t id) {
        // Reads folder, deliver and trashdate of one email row straight from the database,
        // bypassing the list, so the tests see what a command wrote.
        OVRecordSet row = EmailTable::registered()->database()->select(
            {"SELECT folder, deliver, trashdate FROM email WHERE emailid = ?", {id}});
        row.moveFirst();
        // trashdate is read as text; an empty text and the text "NULL" both count as unset.
        const std::string trashdate = row.field("trashdate").toString();
        return {row.field("folder").toInt(), row.field("deliver").toInt(),
                !trashdate.empty() && trashdate != "NULL"};
    }
    static std::int64_t addOutgoingAccount() {
        // Creates and saves an enabled outgoing server record and returns its id. Resend and
        // revenge refuse to run without one, and a copy made for sending records this id as its
        // SMTP server.
        const OVRecordPtr server = AccountModels::outAccountsTable()->getNewRecord();
        server->setField("mailserver", "smtp.example.org");
        server->setField("username", "me");
        server->setField("enabled", true);
        server->save();
        return server->id();
    }
    // Runs the named menu command through the app, the same way the menus reach it.
    void choose(const char* id) { myApp->choose(QLatin1String(id)); }

    // Seeded values keyed by database id, filled only by add().
    std::map<std::int64_t, SeededMessage> mySeeded;
};

TEST_F(MessageCommandsTest, EachCommandSendsItsCodeWithTheIdsFromTheLastRowToTheFirst) {
    // Four messages with the same first two seeded fields and distinct subjects, all listed by
    // view 11.
    std::vector<std::int64_t> spam;
    for (const char* subject : {"one", "two", "three", "four"})
        spam.push_back(add({9, 1, "s@example.org", subject}));
    show(11);
    // The selection is given out of row order, so the check proves that the text follows the list
    // rows from last to first and not the order of selection.
    const std::vector<std::int64_t> selected = {spam[3], spam[0], spam[2]};
    const std::string expected = lastRowFirst(selected);
    struct Case {
        const char* item;
        std::vector<int> codes;
    };
    // Marking good (or a friend) also looks for helper messages no longer on the server; these
    // are all on account 1, proxied, so no sheet follows.
    const std::vector<Case> cases = {
        {"MessageMarkGood", {901}},          {"MessageMarkSpam", {902}},
        {"MessageMarkSpammer", {910}},       {"MessageMarkDomainFriend", {911}},
        {"MessageMarkDomainSpammer", {912}}, {"MessageMarkFriend", {913}},
        {"MessageTakeRevenge", {915}},
    };
    // The outgoing account is added before the loop because MessageTakeRevenge stops at an alert
    // without one.
    addOutgoingAccount();
    for (const Case& step : cases) {
        SCOPED_TRACE(step.item);
        // The three rows are selected again before each command so every case starts from the same
        // selection.
        selectIDs(selected);
        choose(step.item);
        // sent() is asked for as many events as the case expects; the ASSERT then fails if more
        // arrived during its short pause.
        const auto codes = sent(step.codes.size());
        ASSERT_EQ(codes.size(), step.codes.size());
        for (std::size_t i = 0; i < codes.size(); ++i) {
            EXPECT_EQ(codes[i].first, step.codes[i]);
            EXPECT_EQ(codes[i].second, expected);
        }
    }
    // The three ids must be joined by a space and never by two.
    EXPECT_NE(expected.find(' '), std::string::npos);
    EXPECT_EQ(expected.find("  "), std::string::npos);
}

TEST_F(MessageCommandsTest, MarkGoodOffersTheSendSheetOnlyForHelperMessagesOffTheServer) {
    const std::int64_t server = addOutgoingAccount();
    // The last seeded field is the account: 1 is the proxied account and 2 the helper, as the
    // fixture sets them up. Only the two helper messages can need the sheet.
    const SeededMessage proxied{9, 1, "a@example.org", "proxied", "me@example.org", "100", 1};
    SeededMessage pending{9, 1, "b@example.org", "pending deletion", "me@example.org", "100", 2};
    SeededMessage gone{9, 1, "c@example.org", "gone", "me@example.org", "100", 2};
    // Only the message that will be copied gets full headers and a body, which the copy must carry
    // over.
    gone.headers = "From: c@example.org\r\nTo: me@example.org\r\nSubject: gone";
    gone.body = "Hello\r\n";
    const std::int64_t proxiedID = add(proxied);
    const std::int64_t pendingID = add(pending);
    const std::int64_t goneID = add(gone);
    // The UID row with its deletion flag keeps this helper message on the server, so it needs no
    // copy; gone has no UID row and counts as off the server.
    addUIDRow(pending, true); // on the server, to be deleted at the next fetch
    show(11);
    selectIDs({proxiedID, pendingID, goneID});
    const std::string all = lastRowFirst({proxiedID, pendingID, goneID});

    // The answer object is set up before the command so it clicks Send when the Send Options sheet
    // appears.
    DialogAnswer send(QStringLiteral("Send Options"), QStringLiteral("Send"));
    choose("MessageMarkGood");
    // Two events are expected: the mark-good code for all three messages, then the send code for
    // the copy.
    const auto codes = sent(2);
    ASSERT_TRUE(send.answered());
    ASSERT_EQ(codes.size(), 2U);
    EXPECT_EQ(codes[0], std::make_pair(901, all));
    // The pending deletion was cleared first, so that message stays for the e-mail program.
    EXPECT_EQ(scheduledMark(pending), 0);
    // Code 916 carries a single id, that of the new copy made for sending; stoll throws if the
    // text is not a number.
    EXPECT_EQ(codes[1].first, 916);
    const std::int64_t copy = std::stoll(codes[1].second);
    const EmailRecordCorePtr out = EmailTable::registered()->record(copy);
    // The copy is a new record, not the off-server message itself.
    EXPECT_NE(copy, goneID);
    // The copy must be in folder 22 with status 22, folder-processed 2, the new outgoing server,
    // score 0 and no delivery flag, and it must keep the original body.
    EXPECT_EQ(out->folder(), 22);
    EXPECT_EQ(out->Status(), 22);
    EXPECT_EQ(out->folderProcessed(), 2);
    EXPECT_EQ(out->smtpServer(), server);
    EXPECT_EQ(out->Score(), 0);
    EXPECT_FALSE(out->Deliver());
    EXPECT_EQ(out->Body(), gone.body);
}

TEST_F(MessageCommandsTest, ACancelledSendSheetSendsNothingAndLeavesNoCopy) {
    addOutgoingAccount();
    SeededMessage gone{9, 1, "c@example.org", "gone", "me@example.org", "100", 2};
    gone.headers = "From: c@example.org\r\nTo: me@example.org\r\nSubject: gone";
    const std::int64_t id = add(gone);
    show(11);
    selectIDs({id});
    // Cancelling the sheet must stop the command before anything reaches the agent or a copy is
    // written.
    DialogAnswer cancel(QStringLiteral("Send Options"), QStringLiteral("Cancel"));
    choose("MessageResend");
    ASSERT_TRUE(waitFor([&] { return cancel.answered(); }, 5000));
    // The pause gives any late event time to arrive before the check that none was received.
    QTest::qWait(100);
    EXPECT_TRUE(myAgent.received("SendTextToApp").empty());
    // Copies for sending are looked for in folder 22, where the earlier test found the one made on
    // Send.
    OVRecordSet out = EmailTable::registered()->database()->select(
        {"SELECT count(*) AS n FROM email WHERE folder = 22", {}});
    out.moveFirst();
    EXPECT_EQ(out.field("n").toInt(), 0);
}

// Without an agent nothing is copied: the agent is launched and the user told before the sheet.
TEST_F(MessageCommandsTest, AMissingAgentIsRelaunchedBeforeAnyCopyIsMade) {
    addOutgoingAccount();
    SeededMessage gone{9, 1, "c@example.org", "gone", "me@example.org", "100", 2};
    gone.headers = "From: c@example.org\r\nTo: me@example.org\r\nSubject: gone";
    const std::int64_t id = add(gone);
    show(11);
    // The agent is stopped, and the test waits for the client to see the disconnection before
    // running the command.
    myAgent.stop();
    ASSERT_TRUE(waitFor([this] { return !myApp->client().agentConnected(); }, 5000));
    // The restart notice is registered as expected before the command, so the fixture accepts it
    // rather than reporting an unexpected error.
    myErrors.expect(QStringLiteral("I had to restart the Kestrix Agent"));
    selectIDs({id});
    choose("MessageResend");
    // A non-empty launched() shows that the command started the agent again; the count below shows
    // that no copy was made on the way.
    EXPECT_FALSE(myAgent.launched().empty());
    OVRecordSet out = EmailTable::registered()->database()->select(
        {"SELECT count(*) AS n FROM email WHERE folder = 22", {}});
    out.moveFirst();
    EXPECT_EQ(out.field("n").toInt(), 0);
}

TEST_F(MessageCommandsTest, ResendAndRevengeNeedAnOutgoingAccount) {
    // Without addOutgoingAccount there is no outgoing server, so both commands should stop at the
    // alert.
    const std::int64_t id = add({9, 1});
    show(11);
    for (const char* item : {"MessageResend", "MessageTakeRevenge"}) {
        SCOPED_TRACE(item);
        selectIDs({id});
        // The alert is matched by part of its text and answered with OK; a new answer is made for
        // each item.
        DialogAnswer stop(QStringLiteral("do not have an SMTP server configured"),
                          QStringLiteral("OK"));
        choose(item);
        ASSERT_TRUE(waitFor([&] { return stop.answered(); }, 5000));
        // The alert must also point the user to the account preferences.
        EXPECT_TRUE(stop.text().contains(QStringLiteral("Open the Kestrix Account preferences")));
    }
    // After both alerts, the agent must have received no code at all.
    QTest::qWait(100);
    EXPECT_TRUE(myAgent.received("SendTextToApp").empty());
}

TEST_F(MessageCommandsTest, TrashingMarksTheDatabaseAndLeavesTheList) {
    // A proxied message with deliver set, waiting for delivery and never collected.
    SeededMessage waiting{3, 1, "a@example.org", "waiting proxied", "me@example.org", "0", 1};
    waiting.deliver = true;
    // retrieved marks this one as already collected by the e-mail program.
    SeededMessage collected{3, 1, "a@example.org", "collected proxied", "me@example.org", "0", 1};
    collected.retrieved = true;
    const SeededMessage helper{3, 1, "a@example.org", "helper", "me@example.org", "0", 2};
    const SeededMessage kept{3, 1, "a@example.org", "kept", "me@example.org", "0", 1};
    const std::int64_t waitingID = add(waiting);
    const std::int64_t collectedID = add(collected);
    const std::int64_t helperID = add(helper);
    const std::int64_t keptID = add(kept);
    // Each of the three gets a UID row with no deletion scheduled, so all are on the server before
    // trashing; kept gets none.
    for (const SeededMessage& message : {waiting, collected, helper})
        addUIDRow(message, false);
    // View 1 lists the four messages of folder 1.
    show(1);
    selectIDs({waitingID, collectedID});
    choose("MessageMoveToTrash");
    // The Delete key does the same.
    selectIDs({helperID});
    list().setFocus();
    // The spy shows that the Delete key reaches the same removal code. keyClick is handled before
    // it returns, so the signal must already be there.
    QSignalSpy removed(&commands(), &MessageCommands::doneRemoving);
    QTest::keyClick(&list(), Qt::Key_Delete);
    ASSERT_EQ(removed.size(), 1);

    // A never-collected message of a proxied account loses its delivery and leaves the server.
    EXPECT_EQ(stored(waitingID).folder, 2);
    EXPECT_EQ(stored(waitingID).deliver, 0);
    EXPECT_TRUE(stored(waitingID).trashdateSet);
    // Only the waiting proxied message gets the server deletion mark; the collected and helper
    // messages keep 0 even though all three went to folder 2.
    EXPECT_EQ(scheduledMark(waiting), 1);
    EXPECT_EQ(stored(collectedID).folder, 2);
    EXPECT_EQ(scheduledMark(collected), 0);
    EXPECT_EQ(stored(helperID).folder, 2);
    EXPECT_EQ(scheduledMark(helper), 0);
    EXPECT_EQ(stored(keptID).folder, 1);
    // The list drops the trashed rows without a reload, leaving only kept.
    EXPECT_EQ(list().rows().rowCount(), 1);
    EXPECT_EQ(list().IDofRow(0), keptID);
    // Trashing is done in the database alone, and no code goes to the agent.
    EXPECT_TRUE(myAgent.received("SendTextToApp").empty());
}

TEST_F(MessageCommandsTest, InTheTrashMoveDoesNothingAndMoveAllEmptiesIt) {
    // Seeded directly in folder 2, the trash, which view 99 lists.
    const std::int64_t trashed = add({9, 2});
    show(99);
    selectIDs({trashed});
    // runEnabling refreshes every menu item's state for the current selection before the items are
    // read.
    myApp->runEnabling();
    EXPECT_FALSE(myApp->menus().action("MessageMoveToTrash")->isEnabled());
    EXPECT_FALSE(myApp->menus().action("MessageMoveAlltoTrash")->isEnabled());
    // PerformAction is called directly, past the disabled menu item, to show that the command
    // itself does nothing in the trash.
    commands().PerformAction(Code::MoveToTrash);
    EXPECT_EQ(stored(trashed).folder, 2);

    // The question before emptying is answered Cancel, so the message must survive.
    DialogAnswer keep(QStringLiteral("remove the items in the Trash permanently"),
                      QStringLiteral("Cancel"));
    commands().PerformAction(Code::MoveAllToTrash);
    ASSERT_TRUE(keep.answered());
    EXPECT_EQ(stored(trashed).folder, 2);
    // With Alt, without asking.
    myModifiers = Qt::AltModifier;
    commands().PerformAction(Code::MoveAllToTrash);
    // With Alt held, the command empties the trash without asking. The whole email table must then
    // be empty, since this message was its only row.
    OVRecordSet left =
        EmailTable::registered()->database()->select({"SELECT count(*) AS n FROM email", {}});
    left.moveFirst();
    EXPECT_EQ(left.field("n").toInt(), 0);
}

TEST_F(MessageCommandsTest, DeliveryAndServerMarksToggleFromTheMenuAndAreSetFromTheListMenu) {
    const SeededMessage message{3, 1, "a@example.org", "marks", "me@example.org", "0", 1};
    const std::int64_t id = add(message);
    // The UID row without deletion puts the message on the server, which enables the remove item.
    addUIDRow(message, false);
    show(1);
    selectIDs({id});
    myApp->runEnabling();
    QAction* deliver = myApp->menus().action("MessageDelivertoEmailClient");
    QAction* remove = myApp->menus().action("MessageRemoveFromEmailServer");
    EXPECT_FALSE(deliver->isChecked());
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_FALSE(remove->isChecked());

    // The menu items toggle: these triggers switch delivery and server deletion on, and the second
    // pair below switches them off again.
    deliver->trigger();
    remove->trigger();
    EXPECT_EQ(stored(id).deliver, 1);
    EXPECT_EQ(scheduledMark(message), 1);
    // The row shows the new marks.
    const int row = list().rowOfID(id);
    // The list row is updated in place: after both marks are switched on, the Deliver cell reads 2
    // and the Online cell reads true.
    EXPECT_EQ(list().rows().cell(row, MailList::Deliver).toInt(), 2);
    EXPECT_TRUE(list().rows().cell(row, MailList::Online).toBool());
    // Check marks are refreshed only by runEnabling, so it runs again before they are read.
    myApp->runEnabling();
    EXPECT_TRUE(deliver->isChecked());
    EXPECT_TRUE(remove->isChecked());
    deliver->trigger();
    remove->trigger();
    EXPECT_EQ(stored(id).deliver, 0);
    EXPECT_EQ(scheduledMark(message), 0);

    // The contextual menu only sets the marks, however often it is chosen.
    for (int twice = 0; twice < 2; ++twice) {
        // The contextual items are found by caption. Choosing them on two passes must leave both
        // marks set, unlike the menu items above.
        for (QAction* action : commands().listMenu().actions())
            if (action->text() == QLatin1String("Deliver to Email Client") ||
                action->text() == QLatin1String("Remove From Email Server"))
                action->trigger();
        EXPECT_EQ(stored(id).deliver, 1);
        EXPECT_EQ(scheduledMark(message), 1);
    }
}

TEST_F(MessageCommandsTest, MarkItemsFollowTheSelection) {
    using Marks = MessageCommands::Marks;
    // Marks pair a delivery value with an optional server state: no value means not on the server,
    // false means on it, and true means on it with deletion scheduled. The cases treat 2 and 3 as
    // waiting for delivery and 0 and 1 as not.
    const Marks waiting{2, std::nullopt};
    const Marks collected{1, std::nullopt};
    const Marks onServer{0, false};
    const Marks scheduled{0, true};
    // Each case gives a selection and the three states expected back: the delivery check (no value
    // when the selection is mixed or empty), whether remove is enabled and whether it is checked.
    struct Case {
        const char* name;
        std::vector<Marks> selected;
        std::optional<bool> deliverChecked;
        bool removeEnabled;
        bool removeChecked;
    };
    // In this table, remove is enabled when any selected message is on the server, and checked
    // when the selection is not empty and every message on the server has deletion scheduled. For
    // example, in "mixed delivery" both messages are off the server, so remove is disabled yet
    // checked; their delivery values 2 and 1 differ, so there is no delivery check.
    const std::vector<Case> cases = {
        {"nothing", {}, std::nullopt, false, false},
        {"all waiting", {waiting, {3, false}}, true, true, false},
        {"none waiting", {collected, onServer}, false, true, false},
        {"mixed delivery", {waiting, collected}, std::nullopt, false, true},
        {"none on the server", {collected}, false, false, true},
        {"all on the server scheduled", {scheduled, {2, true}}, std::nullopt, true, true},
        {"scheduled and off the server", {scheduled, collected}, false, true, true},
        {"scheduled and not", {scheduled, onServer}, false, true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto items = MessageCommands::markItems(test.selected);
        EXPECT_EQ(items.deliverChecked, test.deliverChecked);
        EXPECT_EQ(items.removeEnabled, test.removeEnabled);
        EXPECT_EQ(items.removeChecked, test.removeChecked);
    }
}

TEST_F(MessageCommandsTest, MenuItemsNeedASelectionAndTheListMenuFollowsThem) {
    // Nothing is selected yet when enabling first runs.
    const std::int64_t id = add({9, 1});
    show(11);
    myApp->runEnabling();
    // Every item that acts on selected messages must be disabled with an empty selection and
    // enabled with one.
    const std::vector<const char*> needSelection = {
        "MessageMarkGood",         "MessageMarkSpam",     "MessageMarkSpammer",
        "MessageMarkDomainFriend", "MessageMarkFriend",   "MessageMarkDomainSpammer",
        "MessageResend",           "MessageMoveToTrash",  "MessageOpen",
        "MessageFilterResults",    "MessageTakeRevenge2", "MessageDelivertoEmailClient",
        "MessageAddSender"};
    for (const char* item : needSelection)
        EXPECT_FALSE(myApp->menus().action(item)->isEnabled()) << item;
    // Emptying the trash works on the whole folder, so it stays enabled without a selection.
    EXPECT_TRUE(myApp->menus().action("MessageMoveAlltoTrash")->isEnabled());
    selectIDs({id});
    myApp->runEnabling();
    for (const char* item : needSelection)
        EXPECT_TRUE(myApp->menus().action(item)->isEnabled()) << item;
    // No UID row: not on the server.
    EXPECT_FALSE(myApp->menus().action("MessageRemoveFromEmailServer")->isEnabled());

    // Captions are joined with '|' and separators written as '-', so one string comparison checks
    // both the items and their order.
    QStringList captions;
    for (const QAction* action : commands().listMenu().actions())
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(captions.join(QLatin1Char('|')),
              QStringLiteral("Open|Show filter results|-|Move to Trash|-|Mark as Good|Mark as "
                             "Friend|Mark Domain as Friend|-|Mark as Spam|Mark as Spammer|Mark "
                             "Domain as Spammer|-|Add Sender...|-|Deliver to Email Client|Remove "
                             "From Email Server"));
}

TEST_F(MessageCommandsTest, AddSenderTakesTheAddressOfTheFirstSelectedMessage) {
    const std::int64_t one = add({9, 1, "one@example.org", "one"});
    const std::int64_t two = add({9, 1, "two@example.org", "two"});
    show(11);
    selectIDs({one, two});
    myApp->runEnabling();
    // The first selected message is the one on the lower row index, whatever order the ids were
    // given in.
    const std::int64_t first = list().IDofRow(std::min(list().rowOfID(one), list().rowOfID(two)));
    QString shown;
    // The zero timer fires once the sheet's modal loop, started by the trigger below, is running.
    // It reads the address field and closes the sheet with Escape so the trigger returns. If the
    // active modal widget is not a SenderSheet, shown stays empty and the check fails.
    QTimer::singleShot(0, [&] {
        if (auto* sheet = qobject_cast<SenderSheet*>(QApplication::activeModalWidget())) {
            shown = sheet->address().text();
            QTest::keyClick(sheet, Qt::Key_Escape);
        }
    });
    myApp->menus().action("MessageAddSender")->trigger();
    // at() looks up the seeded sender and throws if the id was never added.
    EXPECT_EQ(shown, QString::fromStdString(mySeeded.at(first).from));
}

TEST_F(MessageCommandsTest, OpeningMoreThanFiveAsksFirst) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 6; ++i)
        ids.push_back(add({3, 1, "a@example.org", "open " + std::to_string(i)}));
    show(1);
    // Counts how many of the six messages have an open window.
    const auto openWindows = [&] {
        return std::count_if(ids.begin(), ids.end(),
                             [](std::int64_t id) { return EmailMessageWindow::find(id); });
    };
    // With five messages the filter results command opens them all without asking.
    selectIDs({ids.begin(), ids.begin() + 5});
    choose("MessageFilterResults");
    EXPECT_EQ(openWindows(), 5);
    // The test expects the display preference to read 4 after the filter results command and 0
    // after the open command below, even a cancelled one.
    EXPECT_EQ(DisplayPrefs::value("EmailMessageView_value").toInt(), 4);
    EXPECT_EQ(EmailMessageWindow::find(ids[0])->view(), EmailMessageWindow::FilterResults);
    for (const std::int64_t id : ids)
        if (EmailMessageWindow* opened = EmailMessageWindow::find(id))
            opened->close();
    // All windows must be gone before the next step counts again.
    ASSERT_TRUE(waitFor([&] { return openWindows() == 0; }, 5000));

    selectIDs(ids);
    {
        // Six selected messages make the command ask first; Cancel must open none.
        DialogAnswer cancel(QStringLiteral("open all 6 selected email messages"),
                            QStringLiteral("Cancel"));
        choose("MessageOpen");
        ASSERT_TRUE(cancel.answered());
    }
    EXPECT_EQ(openWindows(), 0);
    EXPECT_EQ(DisplayPrefs::value("EmailMessageView_value").toInt(), 0);
    {
        // With OK, all six open on the text page.
        DialogAnswer open(QStringLiteral("open all 6 selected email messages"),
                          QStringLiteral("OK"));
        choose("MessageOpen");
        ASSERT_TRUE(open.answered());
    }
    EXPECT_EQ(openWindows(), 6);
    EXPECT_EQ(EmailMessageWindow::find(ids[0])->view(), EmailMessageWindow::Text);
}

TEST(SendOptionsSheet, AddressesAreOnePlainAddressWithOrWithoutAName) {
    // Valid values hold one address: bare, or in angle brackets after a name that may be quoted
    // (and may then contain a comma), with surrounding spaces allowed. Invalid ones include a bare
    // word, two addresses, an unquoted comma in the name, an unclosed bracket and any line break
    // that would start another header.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"me@example.org", true},
        {"Me Myself <me@example.org>", true},
        {"\"Myself, Me\" <me@example.org>", true},
        {"  me@example.org  ", true},
        {"", false},
        {"me", false},
        {"me@example.org, you@example.org", false},
        {"Me <me@example.org>, You <you@example.org>", false},
        {"me@example.org\r\nBcc: all@example.org", false},
        {"Me <me@example.org>\nX: y", false},
        {"Me, You <me@example.org>", false},
        {"<me@example.org", false},
    };
    // An empty problem text means the address is accepted.
    for (const auto& [value, valid] : cases)
        EXPECT_EQ(SendOptionsSheet::addressProblem(value).empty(), valid) << value;
}

TEST(SendOptionsSheet, AFieldIsReplacedWholeWhateverItsCaseAndFolding) {
    // To appears twice in different cases, once folded onto a second line that starts with a tab.
    const std::string headers = "From: a@example.org\r\n"
                                "TO: first@example.org,\r\n"
                                "\tsecond@example.org\r\n"
                                "Subject: hi\r\n"
                                "to: third@example.org";
    // Every To field is removed, continuation included, and the new field is added after the
    // remaining ones, joined with CRLF. On empty headers the result is the field alone.
    EXPECT_EQ(SendOptionsSheet::withField(headers, "To", "me@example.org"),
              "From: a@example.org\r\nSubject: hi\r\nTo: me@example.org");
    EXPECT_EQ(SendOptionsSheet::withField("", "From", "me@example.org"), "From: me@example.org");
}

TEST_F(MessageCommandsTest, TheSendSheetRewritesToAndFromAndRefusesTwoAddresses) {
    addOutgoingAccount();
    SeededMessage message{9, 1, "c@example.org", "rewrite", "x@example.org", "100", 2};
    // The original To is folded over two lines and holds two addresses, so it must be replaced
    // whole.
    message.headers = "From: Spammer <c@example.org>\r\nTo: x@example.org,\r\n y@example.org\r\n"
                      "Subject: rewrite";
    const std::int64_t id = add(message);
    std::vector<std::int64_t> ids = {id};
    // The sheet is used directly rather than through a menu command.
    SendOptionsSheet sheet(&window());
    bool checked = false;
    // The checks run inside the sheet's modal loop, started by sendMessages below, and end by
    // clicking Send.
    QTimer::singleShot(0, &sheet, [&] {
        auto* sender = sheet.findChild<QLineEdit*>(QStringLiteral("senderField"));
        auto* recipient = sheet.findChild<QComboBox*>(QStringLiteral("recipientMenu"));
        auto* send = sheet.findChild<QPushButton*>(QStringLiteral("sendButton"));
        EXPECT_EQ(sender->text(), QStringLiteral("Spammer <c@example.org>"));
        EXPECT_TRUE(recipient->findText(QStringLiteral("(Original Recipients)")) >= 0);
        // Two recipients disable Send, and so does a sender with a line break that would add a Bcc
        // header; a single plain address enables it again.
        recipient->setCurrentText(QStringLiteral("me@example.org, you@example.org"));
        EXPECT_FALSE(send->isEnabled());
        recipient->setCurrentText(QStringLiteral("Me <me@example.org>"));
        sender->setText(QStringLiteral("Me\r\nBcc: x@example.org"));
        EXPECT_FALSE(send->isEnabled());
        sender->setText(QStringLiteral("me@example.org"));
        EXPECT_TRUE(send->isEnabled());
        saveScreenshot(sheet, QStringLiteral("send-options"));
        checked = true;
        send->click();
    });
    // sendMessages returns true on Send and replaces the ids with those of the copies, so ids[0]
    // is now the copy.
    ASSERT_TRUE(sheet.sendMessages(ids));
    ASSERT_TRUE(checked);
    ASSERT_EQ(ids.size(), 1U);
    const EmailRecordCorePtr copy = EmailTable::registered()->record(ids[0]);
    // From and To are removed and written again after Subject, To first, with the chosen values.
    EXPECT_EQ(copy->Headers(), "Subject: rewrite\r\nTo: Me <me@example.org>\r\nFrom: "
                               "me@example.org");
    EXPECT_EQ(copy->To(), "Me <me@example.org>");
    // The original is unchanged.
    EXPECT_EQ(EmailTable::registered()->record(id)->Headers(), message.headers);
}

TEST_F(MessageCommandsTest, LargeMessagesAreNotResentAndTheUserIsTold) {
    addOutgoingAccount();
    SeededMessage large{9, 1, "c@example.org", "large", "x@example.org", "100", 2};
    // The large flag marks a message that the resend must skip.
    large.large = true;
    large.headers = "From: c@example.org\r\nTo: x@example.org\r\nSubject: large";
    const std::int64_t id = add(large);
    show(11);
    selectIDs({id});
    // Send is answered if the sheet appears; the second answer waits for the notice that these
    // messages were not originally filtered.
    DialogAnswer send(QStringLiteral("Send Options"), QStringLiteral("Send"));
    DialogAnswer told(QStringLiteral("were not originally filtered by Kestrix"),
                      QStringLiteral("OK"));
    choose("MessageResend");
    ASSERT_TRUE(waitFor([&] { return told.answered(); }, 5000));
    QTest::qWait(100);
    // The agent receives nothing, since the only selected message was skipped.
    EXPECT_TRUE(myAgent.received("SendTextToApp").empty());
}

TEST_F(MessageCommandsTest, TheReportDialogOffersOKOnlyWithATickedDestination) {
    addOutgoingAccount();
    const std::int64_t id = add({9, 1});
    show(11);
    selectIDs({id});
    bool checked = false;
    // The timer fires after 100 ms inside the dialog's modal loop; by then the dialog must be the
    // active modal widget.
    QTimer::singleShot(100, [&] {
        auto* dialog = qobject_cast<ReportOptionsDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        const QList<QCheckBox*> boxes = dialog->findChildren<QCheckBox*>();
        ASSERT_GE(boxes.size(), 2);
        QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        EXPECT_FALSE(ok->isEnabled()); // every authority starts switched off
        // Ticking the last box, one of at least two, is enough to enable OK.
        boxes.last()->setChecked(true);
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_TRUE(checkKeyboardAndScaling(*dialog));
        saveScreenshot(*dialog, QStringLiteral("report-options"));
        checked = true;
        ok->click();
    });
    choose("MessageTakeRevenge2");
    ASSERT_TRUE(checked);
    // The dialog saves the ticked destination, leaving exactly one enabled record when queried
    // with false. The agent then gets code 915 with the message id alone.
    EXPECT_EQ(RevengeSettings::revengeTable()->enabledRevengeRecords(false).size(), 1U);
    const auto codes = sent(1);
    ASSERT_EQ(codes.size(), 1U);
    EXPECT_EQ(codes[0], std::make_pair(915, std::to_string(id)));
}

TEST_F(MessageCommandsTest, ReportingThroughSpamXNeedsItsFolder) {
    addOutgoingAccount();
    const std::int64_t id = add({9, 1});
    // Record 1 must be the one with programID 1; manualrevenge makes it ask for its folder when
    // reporting.
    const OVRecordPtr spamX = RevengeSettings::revengeTable()->getRecord(1);
    ASSERT_EQ(spamX->field("programID").toInt(), 1);
    spamX->setField("manualrevenge", true);
    spamX->save();
    show(11);
    QString chosen;
    // The chooser is replaced so the test decides what the folder prompt returns without showing
    // it.
    ReportOptionsDialog::setFolderChooser([&](QWidget*) { return chosen; });
    selectIDs({id});
    choose("MessageTakeRevenge"); // cancelled: nothing is reported
    QTest::qWait(100);
    EXPECT_TRUE(myAgent.received("SendTextToApp").empty());
    // With a folder chosen, the report goes ahead and the folder is stored.
    chosen = myHome.root();
    selectIDs({id});
    choose("MessageTakeRevenge");
    // The chooser is set through a static call, so it is reset right after the last report to keep
    // it from reaching later tests.
    ReportOptionsDialog::setFolderChooser(nullptr);
    EXPECT_EQ(RevengeSettings::SpamXFolder(), std::optional<QString>(chosen));
    EXPECT_EQ(sent(1).size(), 1U);
}

} // namespace
} // namespace KestrixTest
