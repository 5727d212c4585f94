// Desktop layer: the log window "Kestrix Log". It shows the log entries from the level chosen
// under "Show:" up ("Status Reports", "Warnings", "Errors"; in debug mode the six levels from
// "Debug Reports" to "Code Errors"), one line each: the long time, ": ", the message. It keeps
// the last 5,000 lines and its bounds under "OVLogWindow". Main thread only; entries logged on
// other threads reach it through the event loop.
#pragma once

#include "core/log.h"

#include <QPlainTextEdit>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;

// The log's text: it appends each entry at or above its level.
class OVLogEditField : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaximumLines = 5000;

    explicit OVLogEditField(QWidget* parent = nullptr);
    ~OVLogEditField() override;

    // Empties the text and shows the entries from the level up, starting with those the log
    // still remembers.
    void listenFrom(int level);
    [[nodiscard]] int level() const;

private:
    class Writer;
    void append(const QString& line);

    std::shared_ptr<Writer> myWriter;
    int myGeneration = 0; // of the writer, counted on the field's thread
};

class LogWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kBoundsName = "OVLogWindow";

    explicit LogWindow(std::function<void()> showOptions, QWidget* parent = nullptr);
    ~LogWindow() override;

    // The pop-up's levels for the current mode, and its choices.
    void fillLevels();
    [[nodiscard]] OVLogEditField& text() const noexcept { return *myText; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void chooseLevel(int row);

    QComboBox* myShow = nullptr;
    OVLogEditField* myText = nullptr;
    QCheckBox* myDebug = nullptr;
};
