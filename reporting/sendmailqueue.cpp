// Reporting layer: the queue of messages to send.
#include "reporting/sendmailqueue.h"

#include "reporting/outgoingmail.h"

void SendingMessage::addToSMTPQueue() {
    myOutgoing.post(recordID());
}

std::string SendingMessage::getItemDescription() const {
    return "Sending message " + std::to_string(recordID());
}
