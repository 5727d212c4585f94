/*
 * Carries out each kestrixctl command and maps its outcome to a CtlCommandLine exit code. run()
 * wraps dispatch(), so any exception becomes a LocalError message on the error stream. dispatch()
 * sends agent commands to AgentCommands and handles lists, account and sender edits and the log
 * itself, working on the databases through CtlLists, the account models and SenderTable. Adding an
 * account goes through addAccount or addSignedInAccount. Both build the record with newAccount and
 * report it with added, which also tells a running agent. Every message goes through fail().
 */
#include "tools/ctltool.h"

#include "core/folders.h"
#include "filter/senders.h"
#include "retrieval/accountmodels.h"
#include "retrieval/accountremoval.h"
#include "retrieval/keychain.h"
#include "retrieval/oauthsignin.h"
#include "retrieval/passwordcommand.h"
#include "tools/ctllists.h"
#include "tools/logfollower.h"
#include "tools/passwordinput.h"
#include "tools/stderrlog.h"

#include <QEventLoop>
#include <QThread>

namespace {

using CtlCommandLine::Command;
using CtlCommandLine::ExitCode;

// The second text covers OAuth2 accounts, whose tokens also need the keyring.
constexpr const char* kNoKeyring =
    "Kestrix cannot keep passwords: no keyring answers. Install and unlock a keyring (GNOME "
    "Keyring, KeePassXC or KWallet) to keep account passwords, or give the account a password "
    "command with --password-command CMD (for example \"pass show mail/alice\"). Nothing was "
    "added.";
constexpr const char* kNoKeyringForSignIn =
    "Kestrix cannot keep the sign-in: no keyring answers, and an account that signs in with "
    "OAuth2 keeps its tokens there. Install and unlock a keyring, or give the account a password "
    "command that prints its refresh token with --password-command CMD. Nothing was added.";
// The pause between two reads of the agent's log while following it.
constexpr std::chrono::milliseconds kLogPoll{250};

// Any name other than spammer or list, an unknown one included, falls back to Friend.
int senderKind(const std::string& name) {
    if (name == "spammer")
        return SenderKind::Spammer;
    return name == "list" ? SenderKind::MailingList : SenderKind::Friend;
}

// Looks the name up in the table. An unknown name gives From, the same as "from".
int senderHeader(const std::string& name) {
    const std::pair<const char*, int> headers[] = {{"from", SenderHeader::From},
                                                   {"sender", SenderHeader::AnySender},
                                                   {"recipient", SenderHeader::AnyRecipient},
                                                   {"to", SenderHeader::To},
                                                   {"cc", SenderHeader::CC},
                                                   {"reply-to", SenderHeader::ReplyTo}};
    for (const auto& [header, code] : headers) {
        if (name == header)
            return code;
    }
    return SenderHeader::From;
}

} // namespace

CtlTool::CtlTool(AgentCommands::Setup setup, std::ostream& out, std::ostream& err,
                 std::function<std::string()> readPassword)
    : myAgent(std::move(setup), out, err), myOut(out), myErr(err),
      myReadPassword(std::move(readPassword)) {}

// The agent's log file inside the shared logs folder; log() follows this path.
QString CtlTool::agentLogPath() {
    return OVFolders::logsFolder() + QStringLiteral("/Kestrix Agent.log");
}

// Writes the message with the kestrixctl prefix and passes the code through, so callers can return
// fail(...) directly.
int CtlTool::fail(int code, const std::string& message) {
    myErr << "kestrixctl: " << message << '\n';
    return code;
}

// Catches every exception, including the OVException messageRows raises for an unknown mailbox,
// and reports it through describeError as LocalError.
int CtlTool::run(const CtlCommandLine::Options& options) {
    try {
        return dispatch(options);
    } catch (...) {
        return fail(ExitCode::LocalError, describeError(std::current_exception()));
    }
}

// Agent commands return AgentCommands' own codes. The list commands return Done once printing
// returns. Command::None, the default in Options, falls through to Usage.
int CtlTool::dispatch(const CtlCommandLine::Options& options) {
    switch (options.command) {
    case Command::Status:
        return myAgent.status(options.json);
    case Command::Fetch:
        return myAgent.fetch(options.wait);
    case Command::Stop:
        return myAgent.stop();
    case Command::Quit:
        return myAgent.quit();
    case Command::Restart:
        return myAgent.restart();
    case Command::Log:
        return log(options.follow);
    case Command::AccountsList:
        CtlRows::print(myOut, CtlLists::accountRows(), options.json);
        return ExitCode::Done;
    case Command::AccountsAdd:
        return addAccount(options.account);
    case Command::AccountsRemove:
        // Expects the options to hold at least one id, and only the first one is used; calling
        // front() on an empty vector is undefined.
        return removeAccount(options.ids.front());
    case Command::AccountsTest:
        return myAgent.testAccount(options.ids.front());
    case Command::MessagesList:
        CtlRows::print(myOut, CtlLists::messageRows(options.mailbox, options.limit), options.json);
        return ExitCode::Done;
    case Command::Mark:
        return myAgent.mark(options.ids, options.spam, options.addSender, options.addDomain);
    case Command::SendersList:
        CtlRows::print(myOut, CtlLists::senderRows(), options.json);
        return ExitCode::Done;
    case Command::SendersAdd:
        return addSender(options);
    case Command::SendersRemove:
        return removeSenders(options.ids);
    case Command::None:
        break;
    }
    return ExitCode::Usage;
}

int CtlTool::addAccount(const CtlCommandLine::NewAccount& wanted) {
    if (!wanted.oauth2.empty())
        return addSignedInAccount(wanted);
    const bool hasCommand = !wanted.passwordCommand.empty();
    // Without a password command the password has to go to the keyring. A missing keyring stops
    // the command here, before the password is asked for and before any record exists.
    if (!hasCommand && !OVKeychain::available())
        return fail(ExitCode::LocalError, kNoKeyring);
    std::string password;
    if (!hasCommand) {
        try {
            // myReadPassword may throw PasswordInput::Refused. Its text is then reported with the
            // note that nothing was added.
            password = myReadPassword();
        } catch (const PasswordInput::Refused& refused) {
            return fail(ExitCode::LocalError, std::string(refused.what()) + "; nothing was added.");
        }
    }
    const AccountRecordPtr account = newAccount(wanted);
    if (!hasCommand)
        account->setPassword(password);
    // The record is saved before the password command is stored, because the command is keyed by
    // accountID().
    account->save();
    if (hasCommand) {
        PasswordCommands::setCommand(account->accountID(), wanted.passwordCommand);
    } else if (account->password() != password) {
        AccountRemoval::remove(account);
        return fail(ExitCode::LocalError, "The keyring did not keep the password. Nothing was "
                                          "added.");
    }
    return added(account);
}

// Maps the security word to a setting: tls gives SSLWhenPossible, starttls gives RequireStartTls,
// and anything else gives NoSSL. The port counts as custom only when it differs from the default
// for that choice. For example, tls with --port equal to defaultSSLPort() stores useCustomPort
// false. The description falls back to user@server.
AccountRecordPtr CtlTool::newAccount(const CtlCommandLine::NewAccount& wanted) {
    const AccountsTablePtr table = AccountModels::accountsTable();
    const auto account = std::dynamic_pointer_cast<AccountRecord>(table->getNewRecord());
    const bool tls = wanted.security == "tls";
    account->setAccountType(wanted.protocol == "imap" ? AccountRecordCore::IMAP
                                                      : AccountRecordCore::POP3);
    account->setSsl(tls                             ? OVMailConnectionSettings::SSLWhenPossible
                    : wanted.security == "starttls" ? OVMailConnectionSettings::RequireStartTls
                                                    : OVMailConnectionSettings::NoSSL);
    const int standardPort = tls ? account->defaultSSLPort() : account->defaultPort();
    const int port = wanted.port.value_or(standardPort);
    account->setOriginalPort(port);
    account->setUseCustomPort(port != standardPort);
    account->setUsername(wanted.user);
    account->setMailserver(wanted.server);
    account->setDescription(wanted.description.empty() ? wanted.user + "@" + wanted.server
                                                       : wanted.description);
    account->setEmailaddress(wanted.email);
    account->setEnabled(true);
    return account;
}

// accountChanged reports whether the agent heard the change. A false answer is not an error,
// because the agent reads the accounts when it starts.
int CtlTool::added(const AccountRecordPtr& account) {
    const std::int64_t id = account->accountID();
    myOut << "Added the account " << id << " (" << account->description() << ").\n";
    if (!myAgent.accountChanged(id, "RecordAdded"))
        myOut << "Kestrix Agent is not running; it reads the account when it starts.\n";
    return ExitCode::Done;
}

// The provider names the server unless the user did; the user signs in in the browser, unless a
// password command gives the refresh token.
int CtlTool::addSignedInAccount(CtlCommandLine::NewAccount wanted) {
    // A lookup that throws and a lookup that finds nothing both end in LocalError before anything
    // is saved.
    std::optional<OAuthProvider> provider;
    try {
        provider = OAuthProviders::find(wanted.oauth2);
    } catch (const OVException& error) {
        return fail(ExitCode::LocalError, error.message() + " Nothing was added.");
    }
    if (!provider)
        return fail(ExitCode::LocalError,
                    "There is no sign-in provider \"" + wanted.oauth2 + "\". Nothing was added.");
    // A signed-in account without a protocol uses IMAP. The provider's imap entry serves "imap",
    // and every other protocol uses its pop3 entry.
    if (wanted.protocol.empty())
        wanted.protocol = "imap";
    const OAuthServer& server = wanted.protocol == "imap" ? provider->imap : provider->pop3;
    // Provider values apply only when no server was named. A given --port is kept, and security
    // changes only while it is still "none"; e.g. an IMAP entry with implicitTls turns "none" into
    // "tls".
    if (wanted.server.empty()) {
        wanted.server = server.host;
        wanted.port = wanted.port ? wanted.port : std::optional<int>(server.port);
        if (wanted.security == "none")
            wanted.security = server.implicitTls ? "tls" : "starttls";
    }
    // A provider may name no host for the protocol, which leaves the server empty even after the
    // defaults.
    if (wanted.server.empty())
        return fail(ExitCode::LocalError, "The sign-in provider \"" + provider->id +
                                              "\" names no " + wanted.protocol +
                                              " server; give --server. Nothing was added.");
    // With a password command there is no browser sign-in. Otherwise the keyring must answer
    // before signing in, because the tokens are kept there.
    if (wanted.passwordCommand.empty()) {
        if (!OVKeychain::available())
            return fail(ExitCode::LocalError, kNoKeyringForSignIn);
        if (const int code = signIn(*provider, wanted.user); code != ExitCode::Done)
            return code;
    }
    const AccountRecordPtr account = newAccount(wanted);
    // Saved first, so that accountID() is there for the password command stored just below.
    account->save();
    account->setSignInProvider(provider->id);
    if (!wanted.passwordCommand.empty())
        PasswordCommands::setCommand(account->accountID(), wanted.passwordCommand);
    return added(account);
}

// Runs a local event loop until OAuthSignIn emits signedIn or failed. authorizeWithBrowser only
// prints the address for the user to open and the wait limit in minutes.
int CtlTool::signIn(const OAuthProvider& provider, const std::string& user) {
    OAuthSignIn signIn(provider, user);
    QEventLoop loop;
    std::string problem;
    QObject::connect(
        &signIn, &OAuthSignIn::authorizeWithBrowser, [this, &provider](const QUrl& url) {
            myOut << "Open this address in your web browser and sign in to " << provider.name
                  << ":\n\n    " << url.toString(QUrl::FullyEncoded).toStdString()
                  << "\n\nWaiting for the browser (at most "
                  << std::chrono::minutes(OAuthSignIn::kTimeout).count() << " minutes)...\n"
                  << std::flush;
        });
    QObject::connect(&signIn, &OAuthSignIn::signedIn, &loop, &QEventLoop::quit);
    QObject::connect(&signIn, &OAuthSignIn::failed, &loop, [&](const QString& reason) {
        problem = reason.toStdString();
        loop.quit();
    });
    // A sign-in that fails at once reports it before the loop runs.
    QMetaObject::invokeMethod(
        &signIn, [&signIn] { signIn.start(); }, Qt::QueuedConnection);
    loop.exec();
    // problem is set only by the failed handler.
    if (!problem.empty())
        return fail(ExitCode::LocalError, problem + " Nothing was added.");
    myOut << "Signed in as " << user << ".\n";
    return ExitCode::Done;
}

int CtlTool::removeAccount(std::int64_t id) {
    const AccountRecordPtr account = CtlLists::account(id);
    if (!account)
        return fail(ExitCode::LocalError,
                    "There is no account with the id " + std::to_string(id) + ".");
    // The name is copied before removal so the final message can still show it.
    const std::string name = account->description();
    // A proxied account is refused before anything is touched.
    if (account->proxied())
        return fail(ExitCode::LocalError,
                    "The account \"" + name +
                        "\" is proxied: your e-mail program collects its mail from Kestrix "
                        "Agent. Remove it with the desktop program, which also changes the "
                        "e-mail program's set-up. Nothing was removed.");
    // The removal happens in the database whether or not the agent runs. The agent is told
    // afterwards, and its answer is ignored.
    AccountRemoval::remove(account);
    (void)myAgent.accountChanged(id, "RecordDeleted");
    myOut << "Removed the account " << id << " (" << name << "); its messages are in the trash.\n";
    return ExitCode::Done;
}

// The address is read back after setAddress, so the checks and the duplicate test apply to the
// stored form, while the error quotes the text as typed.
int CtlTool::addSender(const CtlCommandLine::Options& options) {
    const SenderTablePtr table = SenderTable::shared();
    const SenderRecordPtr sender = table->newSender();
    sender->setAddress(options.address);
    const std::string address = sender->address();
    // Rejects empty text and any blank, line break, comma, semicolon, angle bracket or double
    // quote.
    if (address.empty() || address.find_first_of(" \t\r\n,;<>\"") != std::string::npos)
        return fail(ExitCode::LocalError, "Not an address or domain: " + options.address);
    if (table->addressExists(address))
        return fail(ExitCode::LocalError, address + " is listed already.");
    sender->setKind(senderKind(options.kind));
    sender->setHeaderfield(senderHeader(options.header));
    sender->save();
    // The id printed is the one the record has after save().
    myOut << "Added " << address << " as sender " << sender->id() << ".\n";
    return ExitCode::Done;
}

// Every id is checked before any is deleted, so one unknown id leaves all senders in place. The
// count printed is the number of ids given.
int CtlTool::removeSenders(const std::vector<std::int64_t>& ids) {
    const SenderTablePtr table = SenderTable::shared();
    std::vector<SenderRecordPtr> senders;
    for (const std::int64_t id : ids) {
        if (!CtlLists::senderExists(id))
            return fail(ExitCode::LocalError,
                        "There is no sender with the id " + std::to_string(id) + ".");
        senders.push_back(table->sender(id));
    }
    for (const SenderRecordPtr& sender : senders)
        sender->deleteRecord();
    myOut << "Removed " << senders.size() << (senders.size() == 1 ? " sender.\n" : " senders.\n");
    return ExitCode::Done;
}

int CtlTool::log(bool follow) {
    const QString path = agentLogPath();
    LogFollower follower(path, myOut);
    // A log that start() cannot open fails only without follow.
    if (!follower.start() && !follow)
        return fail(ExitCode::LocalError, "There is no log at " + path.toStdString() + ".");
    // With follow the loop has no exit. Every 250 ms poll() looks at the log again until the
    // process is ended from outside.
    while (follow) {
        QThread::msleep(static_cast<unsigned long>(kLogPoll.count()));
        follower.poll();
    }
    return ExitCode::Done;
}
