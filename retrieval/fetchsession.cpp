/*
 * Wraps a KXMailServer in the ovFetchSession interface: each override passes its call straight to
 * the one server the session owns. install gives AccountRecordFetchable a maker that builds one
 * such session for each owner and timing it is called with.
 */
#include "retrieval/fetchsession.h"

#include "retrieval/fetchaccount.h"

namespace {

class MailServerSession final : public ovFetchSession {
public:
    MailServerSession(ovMailServerOwner& owner, OVMailTiming timing) : myServer(owner, timing) {}

    void LogOn(const OVMailConnectionSettingsPtr& settings) override {
        // The settings are stored on the server before LogOn runs, so the log-on works with this
        // account's settings.
        myServer.ConnectionSettings = settings;
        myServer.LogOn();
    }
    [[nodiscard]] bool Idle() const override { return myServer.Idle(); }
    [[nodiscard]] bool Ready() const override { return myServer.Ready(); }
    void Stop() override { myServer.Stop(); }
    void MessagesToSkip(const std::vector<std::string>& uids) override {
        myServer.MessagesToSkip(uids);
    }
    void GetNewMail() override { myServer.GetNewMail(); }
    [[nodiscard]] std::int64_t UIDValidity() const override { return myServer.UIDValidity(); }
    bool Delete(const std::vector<std::string>& uids) override { return myServer.Delete(uids); }
    void MessageIsProcessed(const std::string& uid) override { myServer.MessageIsProcessed(uid); }
    void Destroy() override { myServer.Destroy(); }

private:
    KXMailServer myServer;
};

} // namespace

namespace FetchSessions {

void install() {
    AccountRecordFetchable::setSessionMaker([](ovMailServerOwner& owner, OVMailTiming timing) {
        return std::make_shared<MailServerSession>(owner, timing);
    });
}

} // namespace FetchSessions
