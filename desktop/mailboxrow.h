// Desktop layer: the mailbox tree of the main window's drawer. It is stored nowhere: a fixed tree
// of named views, each of which stands for a set of messages of the table "email" (its type code
// and folder; MailQueries turns a row into SQL). The tree has no account rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

class MailboxRow {
public:
    // The root, invisible, with the whole tree below it.
    explicit MailboxRow(int mode);
    MailboxRow(int mode, MailboxRow* parent, std::string label);
    MailboxRow(const MailboxRow&) = delete;
    MailboxRow& operator=(const MailboxRow&) = delete;

    // The label of the row of messages waiting to be filtered.
    [[nodiscard]] static std::string typeToBeFiltered();

    [[nodiscard]] const std::vector<std::unique_ptr<MailboxRow>>& children() const noexcept {
        return myChildren;
    }
    [[nodiscard]] MailboxRow* parent() const noexcept { return myParent; }
    [[nodiscard]] bool hasChildren() const noexcept { return !myChildren.empty(); }
    [[nodiscard]] const std::string& label() const noexcept { return myLabel; }
    [[nodiscard]] const std::string& type() const noexcept { return myType; }
    [[nodiscard]] const std::string& probability() const noexcept { return myProbability; }
    [[nodiscard]] const std::string& otherproperty() const noexcept { return myOtherProperty; }
    [[nodiscard]] int accountID() const noexcept { return myAccountID; }
    [[nodiscard]] bool isAccount() const noexcept { return myIsAccount; }
    // The shortcut of the row's menu item, in portable form ("Ctrl+Shift+A"); empty for none.
    [[nodiscard]] const std::string& commandKey() const noexcept { return myCommandKey; }

    // The message type code the row shows (0 all, 1 good, 6 borderline, 11 spam, 20 other, 30
    // waiting, 99 trash, 255 other views, the probabilities of good and spam in between).
    [[nodiscard]] int TypeCode() const;
    [[nodiscard]] int folder() const;
    // The key of the view's display settings: "Spam/Definite", "Good Email/Borderline ".
    [[nodiscard]] std::string id() const;
    [[nodiscard]] std::string Description() const;
    // The name of the row's picture in the program's icons; empty when the message type's icon
    // stands for it.
    [[nodiscard]] const char* iconName() const;
    // Whether one of the labels is the row's.
    [[nodiscard]] bool matches(const std::string& label,
                               const std::vector<std::string>& labels) const;

    bool needsRecount = true;

private:
    MailboxRow& add(std::string label, std::string commandKey = {});

    std::vector<std::unique_ptr<MailboxRow>> myChildren;
    MailboxRow* myParent = nullptr;
    int myAccountID = 0;
    std::string myType;
    std::string myProbability;
    std::string myOtherProperty;
    int myMode = 1;
    std::string myLabel;
    bool myIsAccount = false;
    std::string myCommandKey;
};
