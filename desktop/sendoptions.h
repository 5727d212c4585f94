// Desktop layer: the send options sheet, which the resend commands show before the agent sends
// messages on: the subject and sender of the selected messages, the recipient (the first
// message's "To", or one of the user's addresses) and the outgoing account to send through.
// "Send" copies each message into a new outgoing record (folder 22) that the agent sends and
// then deletes; a large message, of which only the headers were kept, is left out with a
// warning. A new sender or recipient must be one plain address (a name may go with it) and
// replaces the whole field. Main thread only.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class SendOptionsSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kOriginalSender = "(Original Sender)";
    static constexpr const char* kOriginalRecipients = "(Original Recipients)";

    explicit SendOptionsSheet(QWidget* window);

    // Fills the sheet for the messages (the ids from the last listed to the first) and shows it.
    // On "Send" the ids become those of the outgoing copies. Returns whether "Send" was chosen.
    bool sendMessages(std::vector<std::int64_t>& ids);
    // Deletes outgoing copies that will not be sent.
    static void deleteCopies(const std::vector<std::int64_t>& ids);

    // Why the text cannot be a sender or recipient: empty when it is one address, with or
    // without a name.
    [[nodiscard]] static std::string addressProblem(std::string_view value);
    // The header block with every field of the name (with its continuation lines, the name
    // without regard to case) replaced by one "Name: value" field.
    [[nodiscard]] static std::string withField(std::string_view headers, std::string_view name,
                                               std::string_view value);

private:
    void fill(const std::vector<std::int64_t>& ids);
    void checkAddresses();
    [[nodiscard]] std::vector<std::int64_t> makeCopies(const std::vector<std::int64_t>& ids,
                                                       bool& droppedLarge) const;
    void rememberServer() const;

    QLabel* mySubject = nullptr;
    QLineEdit* mySender = nullptr;
    QComboBox* myRecipient = nullptr;
    QComboBox* myServer = nullptr;
    QCheckBox* myRemember = nullptr;
    QLabel* myProblem = nullptr;
    QPushButton* mySend = nullptr;
};
