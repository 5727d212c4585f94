// Desktop layer: the floating note "No Email Accounts" that the start shows beside the main
// window when no account is enabled. Its button opens the preferences, where accounts are added
// and turned on; once they opened the note closes.
#pragma once

#include <QDialog>

#include <functional>

class NoAccountsNote final : public QDialog {
    Q_OBJECT
public:
    // openPreferences opens the preferences and says whether it did; null: there are none, and
    // the button is disabled.
    explicit NoAccountsNote(std::function<bool()> openPreferences, QWidget* parent = nullptr);

private:
    std::function<bool()> myOpenPreferences;
};
