/*
 * Builds the delivery options dialog. It has a list bound to the delivery model, with a delegate
 * that paints each column as pictures, and a record editor bound to the same model and to the
 * list. The delegate first draws the styled background with the text and icon removed. It then
 * draws the type's icon from ClientModule with its description, or a mail or trash icon for a flag
 * that is set. It adds a clock when the hidden schedule column holds the three-day tag. The
 * editor's widgets carry object names equal to the list's column names, and the first row is
 * selected so the editor starts on a record.
 */
#include "desktop/deliverywindow.h"

#include "desktop/accountsheets.h"
#include "desktop/boundcontrols.h"
#include "desktop/clientmodule.h"
#include "desktop/querylistbox.h"
#include "desktop/recordrect.h"
#include "model/coremodels.h"
#include "model/messagetypes.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Icons are painted as 16-pixel squares 2 pixels in from the cell's left, and the type text starts
// 20 pixels in, just right of the icon.
constexpr int kIconSide = 16;
constexpr int kTextIndent = 20;
// Schedule tag for "In three days"; the popup's other choice, "Immediately", carries tag 2.
constexpr int kThreeDays = 1;

bool isOn(const QModelIndex& cell) {
    // Flags may come back as "1" or "true"; any other text, including "0", "false" or empty,
    // counts as off.
    const QString value = cell.data().toString();
    return value == QLatin1String("1") || value == QLatin1String("true");
}

// A small clock over the trash: the row's mail is trashed after three days.
void drawClock(QPainter& painter, const QRect& icon) {
    // The clock takes the lower-right quarter of the icon. For a 16-pixel icon, side is 8, the
    // face starts at (left+8, top+8), and the hands are 2.8 and 2.4 pixels long. save and restore
    // keep the pen, brush and antialiasing from leaking into the rest of the cell.
    const int side = icon.width() / 2;
    const QRect face(icon.right() - side + 1, icon.bottom() - side + 1, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(face.adjusted(0, 0, -1, -1));
    const QPointF centre = QRectF(face).center();
    painter.drawLine(centre, centre - QPointF(0, side * 0.35));
    painter.drawLine(centre, centre + QPointF(side * 0.3, 0));
    painter.restore();
}

class DeliveryCells : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // initStyleOption fills in the copy, which is then emptied of text and icon so the style
        // paints only the background, selection and focus; each column's content is drawn by hand
        // below.
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        background.icon = QIcon();
        option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &background, painter,
                                            option.widget);
        // Centred vertically: a 24-pixel row puts the icon 4 pixels below the top.
        const QRect icon(option.rect.left() + 2,
                         option.rect.top() + (option.rect.height() - kIconSide) / 2, kIconSide,
                         kIconSide);
        switch (index.column()) {
        case DeliveryWindow::TypeColumn:
            paintType(*painter, option, index, icon);
            break;
        case DeliveryWindow::DeliverColumn:
            if (isOn(index))
                QIcon(QStringLiteral(":/icons/mail-any.png")).paint(painter, icon);
            break;
        case DeliveryWindow::TrashColumn:
            if (isOn(index)) {
                QIcon(QStringLiteral(":/icons/trash.png")).paint(painter, icon);
                // The clock depends on the row's schedule column, which is hidden from view but
                // still readable through the model, so changing the schedule changes the trash
                // cell's picture.
                if (index.siblingAtColumn(DeliveryWindow::ScheduleColumn).data().toInt() ==
                    kThreeDays)
                    drawClock(*painter, icon);
            }
            break;
        default:
            break;
        }
    }

private:
    static void paintType(QPainter& painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index, const QRect& icon) {
        // The description comes from MessageTypes for the same integer; a type without an icon
        // still gets its text, and the null icon paints nothing.
        const int type = index.data().toInt();
        ClientModule::EmailTypeToIcon(type).paint(&painter, icon);
        const QRect text = option.rect.adjusted(kTextIndent, 0, 0, 0);
        painter.save();
        // Selected rows use the highlighted text colour so the description stays readable on the
        // selection background.
        painter.setPen(option.palette.color(
            option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                         QString::fromStdString(MessageTypes::TypeToDescription(type)));
        painter.restore();
    }
};

} // namespace

DeliveryWindow::DeliveryWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DeliveryOptions"));
    setWindowTitle(tr("Delivery - More Options"));
    myList = new OVQueryListbox(this);
    myList->setObjectName(QStringLiteral("list"));
    myList->setListModel(CoreModels::deliveryModel());
    // The names are in Column order, messageType first, and the delegate's column switch depends
    // on that order.
    myList->setColumnNames("messageType, deliver, trash, trashSchedule");
    myList->setItemDelegate(new DeliveryCells(myList));
    myList->setRootIsDecorated(false);
    myList->setMinimumSize(300, 160);
    // The rows are the types: none may go, and the order is the table's.
    myList->setCancelRemove([](int) { return true; });
    myList->setHeaderPressed([](int) { return true; });
    // The heading of the type column (whose cells never change); the others are pictures.
    myList->rows().setColumns({tr("Message Type"), QStringLiteral("deliver"),
                               QStringLiteral("trash"), QStringLiteral("trashSchedule")});
    myList->open();
    myList->showAll();
    // Only the type column stretches; the two picture columns are fixed at 25 pixels, enough for
    // the 16-pixel icon and its 2-pixel indent.
    myList->header()->setStretchLastSection(false);
    myList->header()->setSectionResizeMode(TypeColumn, QHeaderView::Stretch);
    myList->setColumnWidth(DeliverColumn, 25);
    myList->setColumnWidth(TrashColumn, 25);
    myList->setColumnHidden(ScheduleColumn, true);

    myEditor = new OVRecordRect(this);
    myEditor->setModel(CoreModels::deliveryModel());
    myDeliver = new OVCheckbox(tr("&Deliver to email program"), myEditor);
    myDeliver->setObjectName(QStringLiteral("deliver"));
    myTrash = new OVCheckbox(tr("&Move to Kestrix Trash:"), myEditor);
    myTrash->setObjectName(QStringLiteral("trash"));
    mySchedule = new OVPopupMenu(myEditor);
    mySchedule->setObjectName(QStringLiteral("trashSchedule"));
    mySchedule->setValues({tr("In three days"), tr("Immediately")});
    // The tags, not the labels, are the stored values; kThreeDays is also the value the delegate
    // compares to draw the clock.
    mySchedule->setRowTags({kThreeDays, 2});
    // Disabled at first; from here on the toggled connection below sets it enabled or disabled to
    // follow each change of the trash box.
    mySchedule->setEnabled(false);
    connect(myTrash, &QCheckBox::toggled, mySchedule, &QWidget::setEnabled);
    auto* trashRow = new QHBoxLayout;
    trashRow->addWidget(myTrash);
    trashRow->addWidget(mySchedule);
    trashRow->addStretch(1);
    auto* editorLayout = new QVBoxLayout(myEditor);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorLayout->addWidget(myDeliver);
    editorLayout->addLayout(trashRow);

    auto* hint =
        new QLabel(tr("Select a message type in the list to change its delivery settings"), this);
    hint->setWordWrap(true);
    auto* done = new QPushButton(tr("Done"), this);
    done->setObjectName(QStringLiteral("done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(done);
    auto* column = new QVBoxLayout(this);
    column->addWidget(myList, 1);
    column->addWidget(myEditor);
    column->addWidget(hint);
    column->addLayout(buttons);
    // Attaching to the settings model comes before bind(myList), which ties the record editor to
    // the list.
    OVModelEditorGlobals::AttachEditorsToModel(*this, CoreModels::SettingsModel());
    myEditor->bind(myList);
    // An empty table leaves nothing selected; otherwise the first row's ID is selected so the
    // editor has a record from the start.
    if (myList->rows().rowCount() > 0)
        myList->selectRecord(myList->IDofRow(0));
}

void DeliveryWindow::showWithin(QWidget* window) {
    // The dialog lives on the stack, so it is destroyed as soon as AccountSheets::showWithin
    // returns.
    DeliveryWindow delivery(AccountSheets::sheetParent(window));
    AccountSheets::showWithin(delivery, window);
}
