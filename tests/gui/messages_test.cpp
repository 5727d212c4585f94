// The message commands on a display with the real kestrix-agent, on messages it collected from a
// private Dovecot through a proxied account: marking as spam reaches the agent and comes back
// through the database, the delivery mark is written, a never-collected message moved to the
// trash is deleted from the server at the next fetch, and the message window of a collected
// message passes the keyboard and scaling check.
#include "desktop/maillist.h"
#include "desktop/messagecommands.h"
#include "desktop/messagewindow.h"
#include "tests/gui/realagentfixture.h"
#include "tests/support/dovecot.h"
#include "tests/support/keyboardcheck.h"

#include <QTabBar>

namespace {

using KestrixTest::kAgentStart;
using KestrixTest::waitFor;

QByteArray message(const QByteArray& subject) {
    return "From: Ann <ann@example.org>\r\nTo: alice@example.org\r\nSubject: " + subject +
           "\r\nDate: Tue, 1 Dec 2026 09:15:00 +0000\r\nMessage-ID: <" + subject +
           "@example.org>\r\n\r\nHello, this is " + subject + ".\r\n";
}

class MessagesTest : public KestrixTest::RealAgentTest {
protected:
    void SetUp() override {
        RealAgentTest::SetUp();
        ASSERT_TRUE(myPorts.valid()) << myPorts.error().toStdString();
        ASSERT_TRUE(myDovecot.running()) << myDovecot.report().toStdString();
    }

    [[nodiscard]] QString emailFile() const {
        return myHome.data() + QStringLiteral("/Orvale Media/Kestrix 2/Kestrix Email.db");
    }
    // The first column of the message's row as text ("" when it has none).
    [[nodiscard]] std::string column(const std::string& subject, const std::string& name) const {
        const auto rows = KestrixTest::pairs(
            emailFile(), "SELECT " + name + ", emailid FROM email WHERE subjectF = '" + subject +
                             "' AND folder != 22");
        return rows.empty() ? std::string() : rows[0].substr(0, rows[0].find('='));
    }
    // The message's UID row: its deletion mark, "" without a row.
    [[nodiscard]] std::string uidMark(const std::string& subject) const {
        const auto rows = KestrixTest::pairs(
            emailFile(), "SELECT u.scheduled_for_deletion, u.uid FROM uids_refactored u JOIN "
                         "email e ON e.uid = u.uid AND e.accountID = u.account_id WHERE "
                         "e.subjectF = '" +
                             subject + "'");
        return rows.empty() ? std::string() : rows[0].substr(0, rows[0].find('='));
    }
    [[nodiscard]] bool onServer(const QByteArray& subject) {
        const auto stored = myDovecot.messages("alice");
        return std::any_of(stored.begin(), stored.end(),
                           [&](const auto& message) { return message.subject == subject; });
    }
    [[nodiscard]] bool fetched() {
        return waitFor(
            [&] {
                const KestrixAgentPeerPtr agent = myApp->connectedAgent();
                return agent && !agent->isFetching() && agent->fetchState().lastFetchTime();
            },
            kAgentStart);
    }
    void selectSubject(const std::string& subject) {
        MailList& list = myApp->mainWindow().mailList();
        list.clearSelection();
        for (int row = 0; row < list.rows().rowCount(); ++row)
            if (list.rows().cell(row, MailList::Subject).toString() == subject)
                list.selectionModel()->select(list.rows().index(row, 0),
                                              QItemSelectionModel::Select |
                                                  QItemSelectionModel::Rows);
        ASSERT_EQ(list.selectedRows().size(), 1) << subject;
        list.setFocus();
        myApp->runEnabling(); // as the selection's change has it done
    }

    KestrixTest::PortBlock myPorts;
    KestrixTest::TestDovecot myDovecot{QList<KestrixTest::MailUser>{{"alice", "alice-pw"}}};
};

TEST_F(MessagesTest, CommandsOnCollectedMessagesReachTheAgentTheDatabaseAndTheServer) {
    prepareHome({{"alice", myDovecot.pop3Port()}}, myPorts.port(0));
    ASSERT_TRUE(myDovecot.deliver("alice", {message("keep"), message("trash")}));
    startWithRealAgent();
    ASSERT_TRUE(waitFor([&] { return acceptedAgent(); }, kAgentStart));
    press(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(fetched());
    ASSERT_FALSE(column("keep", "emailid").empty());
    ASSERT_FALSE(column("trash", "emailid").empty());
    press(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    MailList& list = myApp->mainWindow().mailList();
    ASSERT_TRUE(waitFor([&] { return list.rows().rowCount() == 2 && !list.loading(); }, 10000));

    // Ctrl+D on the message the e-mail program never collected: it leaves the server next time.
    selectSubject("trash");
    press(Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(column("trash", "folder"), "2");
    EXPECT_EQ(column("trash", "deliver"), "0");
    EXPECT_EQ(uidMark("trash"), "1");
    EXPECT_EQ(list.rows().rowCount(), 1);

    // The delivery mark, from the menu item.
    selectSubject("keep");
    const std::string delivered = column("keep", "deliver");
    myApp->runEnabling();
    myApp->menus().action(QStringLiteral("MessageDelivertoEmailClient"))->trigger();
    EXPECT_NE(column("keep", "deliver"), delivered);
    myApp->runEnabling();
    myApp->menus().action(QStringLiteral("MessageDelivertoEmailClient"))->trigger();
    EXPECT_EQ(column("keep", "deliver"), delivered);

    // Ctrl+Alt+S: the agent corrects the message to spam in the database.
    selectSubject("keep");
    press(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(waitFor([&] { return column("keep", "status") == "10"; }, kAgentStart))
        << "status " << column("keep", "status");

    // The next fetch deletes the trashed message from the server, and its UID row goes.
    ASSERT_TRUE(onServer("trash"));
    press(Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return !onServer("trash"); }, kAgentStart))
        << myDovecot.report().toStdString();
    ASSERT_TRUE(waitFor([&] { return uidMark("trash").empty(); }, kAgentStart));

    // The message window of the collected message.
    ASSERT_TRUE(waitFor([&] { return !list.loading(); }, 10000));
    press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitFor([&] { return list.rows().rowCount() == 1 && !list.loading(); }, 10000));
    selectSubject("keep");
    myApp->mainWindow().messageCommands().openSelected(MessageCommands::TextView);
    EmailMessageWindow* window = EmailMessageWindow::find(list.IDofRow(0));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(*window));
    EXPECT_FALSE(KestrixTest::saveScreenshot(*window, QStringLiteral("message-window-") + scale())
                     .isEmpty());
    KestrixTest::saveScreenshot(myApp->mainWindow(),
                                QStringLiteral("main-window-after-commands-") + scale());
}

} // namespace
