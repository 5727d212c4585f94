// Test support: a window holding one of each bound control, labelled and in tab order, bound to
// the model given; for the keyboard and scaling check and screenshots.
#pragma once

#include "desktop/boundcontrols.h"
#include "desktop/littlearrows.h"
#include "model/settings.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

namespace KestrixTest {

// Builds one control of each bound kind, each given a settings key as its object name so that
// AttachEditorsToModel at the end can bind it to the model. Every control and label is parented to
// window, which owns them; the public pointers stay valid only while window lives.
struct BoundControlsWindow {
    explicit BoundControlsWindow(const OVModelPtr& model) {
        window.setWindowTitle(QStringLiteral("Bound Controls"));
        auto* form = new QFormLayout(&window);
        check = new OVCheckbox(QStringLiteral("&Filter automatically"), &window);
        check->setObjectName(QString::fromLatin1(SettingsKeys::AutoFilter));
        popup = new OVPopupMenu(&window);
        popup->setObjectName(QString::fromLatin1(SettingsKeys::AutoFilterUnits));
        popup->setValues({QStringLiteral("Minutes"), QStringLiteral("-"), QStringLiteral("Hours")});
        // Tags go by position, so Minutes gets 1, Hours 2, and the "-" entry an empty OVVariant.
        popup->setRowTags({1, OVVariant(), 2});
        period = new OVEditField(&window);
        period->setObjectName(QString::fromLatin1(SettingsKeys::AutoFilterPeriod));
        period->setMask(QStringLiteral("###"));
        arrows = new OVLittleArrows(&window);
        // Ties the arrows to the period field; the row below puts both in one form row under the
        // Period label.
        arrows->setField(period);
        auto* row = new QHBoxLayout;
        row->addWidget(period);
        row->addWidget(arrows);
        combo = new OVComboBox(&window);
        combo->setObjectName(QString::fromLatin1(SettingsKeys::RemoteFilterServer));
        combo->populate({QStringLiteral("127.0.0.1"), QStringLiteral("::1")});
        text = new OVStaticText(&window);
        text->setObjectName(QString::fromLatin1(SettingsKeys::AppVersion));
        list = new OVListbox(&window);
        list->setObjectName(QString::fromLatin1(SettingsKeys::EmailClientToTrigger));
        list->addItems({QStringLiteral("Thunderbird"), QStringLiteral("Evolution")});
        form->addRow(check);
        form->addRow(label("&Every:", popup), popup);
        form->addRow(label("&Period:", period), row);
        form->addRow(label("&DNS server:", combo), combo);
        form->addRow(label("Version:", text), text);
        form->addRow(label("&Mail program:", list), list);
        // The arrows are entered through their first two child widgets, looked up by position;
        // value() yields nullptr if a child is missing. The static version text is left out of the
        // chain.
        const QList<QWidget*> chain = {check,
                                       popup,
                                       period,
                                       arrows->findChildren<QWidget*>().value(0),
                                       arrows->findChildren<QWidget*>().value(1),
                                       combo,
                                       list};
        // Sets each pair in order, so Tab moves from the checkbox through the arrows to the list.
        for (qsizetype i = 1; i < chain.size(); ++i)
            QWidget::setTabOrder(chain[i - 1], chain[i]);
        // Runs last so every control already has its object name when the binding is made.
        OVModelEditorGlobals::AttachEditorsToModel(window, model);
    }

    QWidget window;
    OVCheckbox* check;
    OVPopupMenu* popup;
    OVEditField* period;
    OVLittleArrows* arrows;
    OVComboBox* combo;
    OVStaticText* text;
    OVListbox* list;

private:
    // The buddy makes the label's & mnemonic move keyboard focus to that control.
    QLabel* label(const char* caption, QWidget* buddy) {
        auto* made = new QLabel(QString::fromUtf8(caption), &window);
        made->setBuddy(buddy);
        return made;
    }
};

} // namespace KestrixTest
