// SPDX-License-Identifier: MIT
// A TICQClient on a test's loop that keeps what it receives: messages in
// order, errors, failures and the stored list, for tests and the soak
// program that send messages between logged-in clients.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zorvel/client/ICQClient.h"

namespace zorvel::test {

struct TChatClient {
    TChatClient(TEventLoop& loop, uint32_t uin, const std::string& password, uint16_t loginPort);

    struct TMessage {
        std::string From;
        std::string Text;
    };

    std::unique_ptr<TICQClient> Client;
    std::vector<TMessage> Received;
    std::vector<TMessage> Offline; // stored while this account was away
    std::vector<std::string> Errors;
    int Logins = 0;
    int Failures = 0;
    std::unique_ptr<TServerList> List;
};

// The text of message number i, len bytes of printable ASCII (at least the
// number itself), different for every i, so that a lost, doubled, reordered
// or cut message shows.
std::string NumberedText(size_t i, size_t len);

} // namespace zorvel::test
