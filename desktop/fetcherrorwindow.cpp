/*
 * Specializes the account error window for fetch errors: kFetchKind supplies its object name,
 * heading, saved position name and enabled box, while accountsModel and makeError supply the
 * retrieval accounts and FetchError objects. The account tester is attached in showEvent and
 * detached in done and in the destructor, and its testingChanged signal drives showTesting.
 */
#include "desktop/fetcherrorwindow.h"

#include "desktop/accounttester.h"
#include "desktop/recordrect.h"
#include "retrieval/accountmodels.h"

#include <QProgressBar>
#include <QPushButton>

namespace {

constexpr AccountErrorWindow::Kind kFetchKind{.objectName = FetchErrorWindow::kObjectName,
                                              .heading = "Problem fetching mail",
                                              .positionName = "OVFetchErrorWin",
                                              .enabledBox = true};

} // namespace

FetchErrorWindow::FetchErrorWindow(WindowHider& hider, Actions actions, AccountTester& tester)
    : AccountErrorWindow(hider, std::move(actions), kFetchKind), myTester(tester) {
    connect(&myTester, &AccountTester::testingChanged, this, &FetchErrorWindow::showTesting);
}

FetchErrorWindow::~FetchErrorWindow() {
    // Detaching here too covers a window destroyed without going through done.
    myTester.detach();
}

OVModelPtr FetchErrorWindow::accountsModel() const {
    return AccountModels::accountsModel();
}

std::unique_ptr<ServerError> FetchErrorWindow::makeError(std::shared_ptr<MailAccountRecord> account,
                                                         const std::string& message,
                                                         int number) const {
    return std::make_unique<FetchError>(std::move(account), message, number);
}

void FetchErrorWindow::testSettings() {
    // Does nothing while the editor's record ID is negative.
    if (editor().recordID() >= 0)
        myTester.test(editor().recordID());
}

void FetchErrorWindow::showTesting(bool testing) {
    // During a test the editor is locked; afterwards it is enabled only if it holds a record. The
    // test button stays disabled while testing so a second test cannot start.
    editor().setEnabled(!testing && editor().record() != nullptr);
    testArrows().setVisible(testing);
    testButton().setEnabled(!testing);
}

void FetchErrorWindow::showEvent(QShowEvent* event) {
    // Attaching before the base show event means the tester is attached whenever the window is on
    // screen.
    myTester.attach(*this);
    AccountErrorWindow::showEvent(event);
}

void FetchErrorWindow::done(int result) {
    myTester.detach();
    AccountErrorWindow::done(result);
}
