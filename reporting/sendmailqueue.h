// Reporting layer: the queue of the messages the desktop program asks the agent to send (a
// resend, or good mail delivered again). Its items hand each stored message to the outgoing
// mail on the main thread; the queue's own thread never touches a socket.
#pragma once

#include "core/queuethread.h"
#include "filter/processingmessage.h"

#include <cstdint>

class OutgoingMail;

class SendingMessage : public ProcessingMessage {
public:
    SendingMessage(std::int64_t recordID, OutgoingMail& outgoing)
        : ProcessingMessage(recordID), myOutgoing(outgoing) {}

    // Hands the message to its outgoing account.
    void addToSMTPQueue();

protected:
    void OnProcessInQueue() override { addToSMTPQueue(); }
    [[nodiscard]] std::string getItemDescription() const override;

private:
    OutgoingMail& myOutgoing;
};

class SendMailQueue : public KXQueue {
public:
    SendMailQueue() : KXQueue("Untitled OVQueue") {}
};
