// Desktop layer: the status window. While it is open it follows the agent's account events and
// adds one line for each: the status text, "critical failure: " and the message of an error
// that ended an account's fetch, "error: " and the message of one that did not, "account
// deleted", "fetch cancelled", "fetch complete", "starting fetch", "account created". Main
// thread only.
#pragma once

#include <QWidget>

#include <memory>

class AgentLocator;
class QPlainTextEdit;

class StatusWindow : public QWidget {
    Q_OBJECT
public:
    explicit StatusWindow(AgentLocator& locator, QWidget* parent = nullptr);
    ~StatusWindow() override;

    void addLine(const QString& line);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Watcher;

    QPlainTextEdit* myText = nullptr;
    std::unique_ptr<Watcher> myWatcher;
};
