// Messages kept for accounts that were offline when they were sent, until
// their owner fetches them and asks for them to be deleted.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace zorvel::testserver {

struct TOfflineMsg {
    uint32_t From = 0;
    std::time_t Sent = 0;
    uint8_t Type = 1; // 1 plain text, 4 URL, 6 authorization request, ...
    uint8_t Flags = 0;
    std::string Text; // as the sender's client wrote it
};

class TOfflineStore {
public:
    // Beyond this many per account, new messages are dropped (and the end
    // marker of the next delivery says so).
    static constexpr size_t MaxPerAccount = 100;

    void Add(uint32_t to, TOfflineMsg msg);
    const std::vector<TOfflineMsg>& For(uint32_t uin) const;
    bool Dropped(uint32_t uin) const;
    void Delete(uint32_t uin);

private:
    struct TBox {
        std::vector<TOfflineMsg> Messages;
        bool Dropped = false;
    };
    std::map<uint32_t, TBox> FBoxes;
};

} // namespace zorvel::testserver
