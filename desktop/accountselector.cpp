/*
 * Lists a chosen e-mail program's accounts as checkable rows and applies the ticks to the accounts
 * table. listAccounts asks the program for its accounts on a worker thread and fills the rows when
 * that worker ends, unless a later listing has replaced it; myAccounts keeps the same order as the
 * rows. processSelections then walks every row, taking ticked accounts over as records and
 * removing the unticked ones that exist. Processing goes true while any worker or the apply pass
 * runs and false once all have ended.
 */
#include "desktop/accountselector.h"

#include "core/log.h"
#include "localmail/accountmailclient.h"
#include "persistence/nullencoder.h"
#include "retrieval/accountmodels.h"
#include "retrieval/accountremoval.h"

#include <QHeaderView>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

constexpr const char* kLocalServer = "localhost";
constexpr int kPOP3Port = 110;
constexpr int kIMAPPort = 143;

QString typeText(int type) {
    return type == MailClientAccount::IMAP ? QStringLiteral("IMAP") : QStringLiteral("POP3");
}

// The new account's server, user name and port: an account that already goes through a local
// proxy ("user%server" on localhost) is the real server's, on its standard port.
void takeServer(AccountRecord& record, const MailClientAccount& account) {
    const QString user = QString::fromStdString(account.username);
    // The user name is split at the last '%', so "a%b%c" on localhost gives user "a%b" and server
    // "c", and the port becomes 143 for IMAP or 110 for POP3.
    if (account.server == kLocalServer && user.contains(QLatin1Char('%'))) {
        const qsizetype split = user.lastIndexOf(QLatin1Char('%'));
        record.setUsername(user.left(split).toStdString());
        record.setMailserver(user.mid(split + 1).toStdString());
        record.setOriginalPort(account.type == MailClientAccount::IMAP ? kIMAPPort : kPOP3Port);
        return;
    }
    record.setUsername(account.username);
    record.setMailserver(account.server);
    record.setOriginalPort(account.port);
}

// Takes the ticked account over, or removes the unticked one's Kestrix account.
void applyTick(const MailClientAccount& account, bool ticked, MailClientAS& program) {
    if (ticked) {
        const AccountRecordPtr record =
            AccountSelectorListbox::KXAccountFromCAccount(account, true, program);
        // A record that is not proxied is saved here; a proxied one only goes through
        // setProxyStatus.
        if (!record->proxied()) {
            record->save();
        } else if (!AccountMailClient(record).setProxyStatus(true)) {
            // Taken over without its e-mail program collecting through Kestrix, both would
            // empty the mailbox: the account is left as it was.
            OVLog::AddLogEntry("The e-mail program " + program.name() +
                                   " did not switch its account " + account.description +
                                   " to Kestrix; it was not taken over.",
                               OVException::Warning);
        }
        return;
    }
    // An unticked row removes only an account that this program already has in the table; for any
    // other row nothing happens.
    if (const AccountRecordPtr record =
            AccountSelectorListbox::existingAccount(account, program.name())) {
        AccountMailClient(record).prepareDelete();
        AccountRemoval::remove(record);
    }
}

// A row that fails is logged; the others are still done.
void applyTickLogged(const MailClientAccount& account, bool ticked, MailClientAS& program) {
    try {
        applyTick(account, ticked, program);
    } catch (...) {
        OVLog::process(std::current_exception(), "AccountSelectorListbox.processSelections", false);
    }
}

} // namespace

AccountSelectorListbox::AccountSelectorListbox(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("AccountSelector"));
    setColumnCount(3);
    setHeaderLabels({QStringLiteral("\u2713"), QStringLiteral("Type"),
                     QStringLiteral("Incoming Mail Accounts")});
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    header()->setStretchLastSection(true);
    header()->setSectionsClickable(false);
    setColumnWidth(CheckColumn, 25);
    setColumnWidth(TypeColumn, 50);
    connect(this, &QTreeWidget::itemChanged, this, &AccountSelectorListbox::boxClicked);
}

AccountSelectorListbox::~AccountSelectorListbox() {
    // A worker runs a script, which ends at its time-out at the latest.
    for (const auto& worker : myWorkers)
        worker->wait();
}

void AccountSelectorListbox::runInBackground(std::function<void()> work,
                                             std::function<void()> finished) {
    // Processing(true) is sent only when no worker is running yet, so overlapping listings send a
    // single true and a single false.
    if (myWorkers.empty())
        Q_EMIT Processing(true);
    // Exceptions from the work are logged inside the thread, because nothing could catch them once
    // they leave it.
    myWorkers.emplace_back(QThread::create([work = std::move(work)] {
        try {
            work();
        } catch (...) {
            OVLog::process(std::current_exception(), "AccountSelectorListbox.worker", false);
        }
    }));
    QThread* worker = myWorkers.back().get();
    // Because the context object is this, the handler runs on this object's thread. It waits for
    // the worker so the thread has fully ended before erase destroys its QThread, and only then
    // calls finished.
    connect(worker, &QThread::finished, this, [this, worker, finished = std::move(finished)] {
        const auto done = std::find_if(myWorkers.begin(), myWorkers.end(),
                                       [worker](const auto& each) { return each.get() == worker; });
        if (done != myWorkers.end()) {
            (*done)->wait();
            myWorkers.erase(done);
        }
        finished();
        if (myWorkers.empty())
            Q_EMIT Processing(false);
    });
    worker->start();
}

void AccountSelectorListbox::listAccounts(const QString& program) {
    // The old rows go at once, so none of the previous program's accounts show while the new list
    // loads.
    showAccounts({});
    myProgram = program.toStdString();
    // Each listing takes a new number. A worker whose listing was overtaken, such as number 3
    // ending after listing 4 began, drops its result, so a slow program cannot overwrite a later
    // choice.
    const unsigned listing = ++myListing;
    if (program.isEmpty()) {
        Q_EMIT gotList();
        return;
    }
    // The worker and the finished handler share the list, so it lives until both are done with it.
    auto found = std::make_shared<std::vector<MailClientAccount>>();
    runInBackground(
        [found, name = myProgram] {
            // A program that cannot be scripted lists nothing.
            *found = MailClientAS(name).allAccounts();
        },
        [this, found, listing] {
            if (listing != myListing)
                return;
            showAccounts(*found);
            Q_EMIT gotList();
        });
}

void AccountSelectorListbox::showAccounts(const std::vector<MailClientAccount>& accounts) {
    // myFilling keeps the setCheckState calls made while filling from counting as clicks in
    // boxClicked.
    myFilling = true;
    clear();
    myAccounts.clear();
    myChanged = false;
    for (const MailClientAccount& account : accounts) {
        const AccountRecordPtr existing = existingAccount(account, myProgram);
        // Skipped accounts get no entry in myAccounts either, so row n of the tree stays account
        // n.
        if (existing && !myShowExisting)
            continue;
        auto* item = new QTreeWidgetItem(this);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(CheckColumn,
                            existing && existing->enabled() ? Qt::Checked : Qt::Unchecked);
        item->setText(TypeColumn, typeText(account.type));
        item->setText(NameColumn, QString::fromStdString(account.description));
        myAccounts.push_back(account);
    }
    myFilling = false;
}

void AccountSelectorListbox::boxClicked(QTreeWidgetItem* /*item*/, int column) {
    if (myFilling || column != CheckColumn)
        return;
    myChanged = true;
    Q_EMIT SelectionChanged();
}

bool AccountSelectorListbox::isChecked(int row) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item && item->checkState(CheckColumn) == Qt::Checked;
}

void AccountSelectorListbox::setChecked(int row, bool checked) {
    if (QTreeWidgetItem* item = topLevelItem(row))
        item->setCheckState(CheckColumn, checked ? Qt::Checked : Qt::Unchecked);
}

int AccountSelectorListbox::NumberOfSelections() const {
    int count = 0;
    for (int row = 0; row < topLevelItemCount(); ++row)
        count += isChecked(row) ? 1 : 0;
    return count;
}

void AccountSelectorListbox::toggleAll() {
    if (topLevelItemCount() == 0)
        return;
    // The first row decides: when it is ticked, every row becomes unticked; otherwise every row
    // becomes ticked.
    const bool checked = !isChecked(0);
    for (int row = 0; row < topLevelItemCount(); ++row)
        setChecked(row, checked);
    // This is set even when no box changed state, so processSelections still applies the rows
    // afterwards.
    myChanged = true;
}

void AccountSelectorListbox::processSelections() {
    // When no box was changed since filling, or there are no rows, the caller is told at once that
    // processing is done.
    if (!myChanged || myAccounts.empty()) {
        Q_EMIT selectionsProcessed();
        return;
    }
    myApplying = true;
    Q_EMIT Processing(true);
    // The busy arrows show before the scripts run.
    QTimer::singleShot(0, this, [this] {
        try {
            // One scripting handle serves every row. If creating it fails, the failure is logged
            // and no row is applied; a failing row is logged on its own.
            MailClientAS program(myProgram);
            for (int row = 0; row < topLevelItemCount(); ++row)
                applyTickLogged(myAccounts[std::size_t(row)], isChecked(row), program);
        } catch (...) {
            OVLog::process(std::current_exception(), "AccountSelectorListbox.processSelections",
                           false);
        }
        myChanged = false;
        myApplying = false;
        Q_EMIT Processing(false);
        Q_EMIT selectionsProcessed();
    });
}

AccountRecordPtr AccountSelectorListbox::existingAccount(const MailClientAccount& account,
                                                         const std::string& program) {
    const AccountsTablePtr table = AccountModels::accountsTable();
    const OVModelPtr model = AccountModels::accountsModel();
    if (!table || !model)
        return nullptr;
    // Stored text is null-encoded; an e-mail program's ids may hold anything.
    const OVRecordSet rows = table->query(
        OVQuery()
            .where(AccountColumns::emailAccountID, OVNullEncoder::nullEncode(account.id))
            .where(AccountColumns::emailProgramName, OVNullEncoder::nullEncode(program)));
    return rows.eof() ? nullptr : model->value(rows.id()).toObject<AccountRecord>();
}

AccountRecordPtr AccountSelectorListbox::KXAccountFromCAccount(const MailClientAccount& account,
                                                               bool create, MailClientAS& program) {
    if (AccountRecordPtr existing = existingAccount(account, program.name())) {
        // An existing account is returned even when create is false; with create, a disabled one
        // is switched on.
        if (create && !existing->enabled())
            existing->setEnabled(true);
        return existing;
    }
    if (!create)
        return nullptr;
    auto record =
        std::dynamic_pointer_cast<AccountRecord>(AccountModels::accountsTable()->getNewRecord());
    // The type first: a port written after it stays as it is.
    record->setAccountType(account.type);
    takeServer(*record, account);
    record->setEmailAccountID(account.id);
    record->setEmailProgramName(program.name());
    record->setDescription(account.description);
    // IMAP accounts are not proxied; the defaults leave the column unwritten.
    record->setProxied(account.type == MailClientAccount::POP3);
    if (account.type == MailClientAccount::POP3)
        record->setEmailProgramCode(program.creatorCode());
    return record;
}
