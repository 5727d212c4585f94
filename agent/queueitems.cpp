/*
 * Runs each bookkeeping item's single call when the filtering queue reaches it. The trash cut-off
 * is the current time minus the retention seconds, and the settings are saved only when the model
 * exists.
 */
#include "agent/queueitems.h"

#include "core/date.h"
#include "core/log.h"
#include "model/coremodels.h"
#include "model/emailtable.h"

#include <QDateTime>

void SettingSaver::processInQueue() {
    if (const SettingsDBModelPtr settings = CoreModels::SettingsModel())
        settings->save();
}

void TrashDecomposer::processInQueue() {
    EmailTable::registered()->decomposeTrash(
        OVDate(QDateTime::currentDateTime().addSecs(-myRetention)));
}

void MarkedMailTrasher::processInQueue() {
    OVLog::AddLogEntry("Trashing 3-day old spam");
    EmailTable::registered()->trashMarkedMail();
}
