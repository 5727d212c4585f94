// Desktop layer: the commands of the main window that act on the selected messages of its list.
// Trash, delivery and server marks change the e-mail and UID rows here; marking, reporting and
// sending are passed to the agent as "SendTextToApp" codes with the message ids, the last listed
// row's id first. The commands come from the Message menu, the toolbar, the list's contextual
// menu and its Delete key; the menu items are enabled and checked from the selected rows. Main
// thread only.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class App;
class EmailRecordCore;
class MailList;
class MenuStates;
class QMenu;
class QWidget;

class MessageCommands final : public QObject {
    Q_OBJECT
public:
    // The codes of PerformAction: below FirstDatabaseCode the agent acts.
    enum Code : int {
        MarkGood = 901,
        MarkSpam = 902,
        ReFilter = 908,
        MarkSpammer = 910,
        MarkDomainFriend = 911,
        MarkDomainSpammer = 912,
        MarkFriend = 913,
        Resend = 914,
        Revenge = 915,
        SendGoodCopies = 916,
        FirstDatabaseCode = 19001,
        EmptyTrash = 19002,
        MoveToTrash = 19003,
        MoveAllToTrash = 19004,
        SetDeliver = 19005,
        SetRemoveFromServer = 19006,
        ClearDeliver = 19007,
        ClearRemoveFromServer = 19008,
    };
    // The message window's first page: the text or the filter results.
    enum View : int { TextView = 0, FilterResultsView = 4 };
    // More selected messages than this ask before each opens a window.
    static constexpr int kOpenWithoutAsking = 5;

    MessageCommands(App& app, MailList& list, QWidget& window);
    ~MessageCommands() override;

    void PerformAction(int code);
    // Reports the selected spam; with ask the report options dialog comes first.
    void TakeRevenge(bool ask);
    // Opens a message window per selected message on the view ("EmailMessageView_value").
    void openSelected(View view);
    void addSender();

    void enableMenuItems(MenuStates& states) const;
    // Runs a Message menu item; false for other items.
    bool menuItemChosen(const QString& id);
    // The list's contextual menu ("listMenu").
    [[nodiscard]] QMenu& listMenu() const noexcept { return *myMenu; }

    // What the menu shows for the marks of the selected messages.
    struct Marks {
        int deliver = 0;               // (deliver * 2) + retrieved
        std::optional<bool> scheduled; // on the server: whether it is to be deleted there
    };
    struct MarkItems {
        std::optional<bool> deliverChecked; // unchanged when the selection is mixed
        bool removeEnabled = false;
        bool removeChecked = false;
    };
    [[nodiscard]] static MarkItems markItems(const std::vector<Marks>& selected);

    // The ids in decimal, joined by single blanks.
    [[nodiscard]] static std::string idText(const std::vector<std::int64_t>& ids);
    // The ids of the selected rows, from the last row to the first.
    [[nodiscard]] std::vector<std::int64_t> selectedIDs() const;

Q_SIGNALS:
    // Messages were moved to the trash.
    void doneRemoving();

private:
    void DBAction(int code, EmailRecordCore& record);
    void databaseAction(int code);
    void agentAction(int code);
    void sendToAgent(int code, const std::vector<std::int64_t>& ids);
    // Sends the code with the ids of outgoing copies that the send options sheet makes.
    void sendCopies(int code, std::vector<std::int64_t> ids);
    void keepOnServerForMailProgram(const std::vector<std::int64_t>& ids);
    [[nodiscard]] std::vector<std::int64_t>
    offServerHelperMessages(const std::vector<std::int64_t>& ids) const;
    void buildListMenu();
    [[nodiscard]] std::vector<Marks> selectedMarks() const;
    void toggleMark(const QString& id, int setCode, int clearCode);

    App& myApp;
    MailList& myList;
    QWidget& myWindow;
    QMenu* myMenu = nullptr; // owned by the list
};
