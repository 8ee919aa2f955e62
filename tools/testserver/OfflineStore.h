// SPDX-License-Identifier: MIT
// Messages kept for accounts that were offline when they were sent, until
// their owner fetches them and asks for them to be deleted.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorvel::testserver {

struct TOfflineMsg {
    uint32_t From = 0;
    std::time_t Sent = 0;
    uint8_t Type = 1; // 1 plain text, 4 URL, 6 authorization request, ...
    uint8_t Flags = 0;
    std::string Text; // as the sender's client wrote it
    // The character-set word of a channel-1 text: 2 is UTF-16 big-endian,
    // which the offline reply, carrying no label, hands over as UTF-8.
    uint16_t Charset = 0;
};

class TOfflineStore {
public:
    // What one account keeps at most. All of it is delivered in one go, so
    // the bound keeps that delivery well within what a connection queues.
    static constexpr size_t MaxPerAccount = 10000;
    static constexpr size_t MaxTextBytes = 1u << 20;

    // False, and nothing kept, when the account's box is full: every
    // message that was taken is delivered.
    bool Add(uint32_t to, TOfflineMsg msg);
    const std::vector<TOfflineMsg>& For(uint32_t uin) const;
    void Delete(uint32_t uin);

private:
    struct TBox {
        std::vector<TOfflineMsg> Messages;
        size_t TextBytes = 0;
    };
    std::unordered_map<uint32_t, TBox> FBoxes;
};

} // namespace zorvel::testserver
