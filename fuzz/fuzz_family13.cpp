// SPDX-License-Identifier: MIT
// Arbitrary bodies of the stored-list family, SNAC(0x13,...), handed to a
// client's packet dispatch: the stored list, list-change results and the
// authorization notices, with and without the prefix flag.
//
// Input: one byte of settings (bits 0-2: subtype 6, 0x0E, 0x19, 0x1B, 0x1C;
// bit 3: SNAC flag 0x8000; bit 4: AutoGrantAuthorization; bit 5: no handlers,
// so the client frees the list itself; bit 6: the list handler keeps the list
// and gives it back afterwards; bit 7: the body comes twice, first as a part
// that more parts follow), then the SNAC body as it follows the header.
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzClient.h"

using namespace zorvel;

namespace {

constexpr uint8_t SubTypes[8] = {0x06, 0x0E, 0x19, 0x1B, 0x1C, 0x06, 0x19, 0x1B};

void AssignEvents(TICQClient& c, size_t& sink, std::unique_ptr<TServerList>& kept, bool keep) {
    c.OnServerListRecv = [&sink, &kept, keep](TObject*, std::unique_ptr<TServerList> List) {
        for (const TServerListItem& i : *List)
            sink += i.UIN + i.Nick.size() + i.ItemType + i.ItemID + i.GroupID + i.GroupName.size();
        if (keep) kept = std::move(List);
    };
    c.OnAddedYou = [&sink](TObject*, const std::string& UIN) { sink += UIN.size(); };
    c.OnAuthRequest = [&sink](TObject*, const std::string& UIN, const std::string& R) {
        sink += UIN.size() + R.size();
    };
    c.OnAuthResponse = [&sink](TObject*, const std::string& UIN, bool G, const std::string& R) {
        sink += UIN.size() + G + R.size();
    };
    c.OnSSLChangeResponse = [&sink](TObject*, uint16_t Code) { sink += Code; };
    c.OnError = [&sink](TObject*, TErrorType, const std::string& M) { sink += M.size(); };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    uint8_t settings = 0;
    if (!fuzz::TakeSettings(Data, Size, settings)) return 0;

    // A client of its own for every input: answers queue up on the
    // unconnected socket, and go with the client.
    TICQClient client(nullptr, fuzz::Loop());
    size_t sink = 0;
    std::unique_ptr<TServerList> kept;
    if (!(settings & 0x20)) AssignEvents(client, sink, kept, settings & 0x40);
    client.AutoGrantAuthorization = settings & 0x10;

    const uint16_t subType = SubTypes[settings & 7];
    const uint16_t flags = settings & 8 ? 0x8000 : 0;
    if (settings & 0x80) fuzz::DispatchSNAC(client, 0x13, subType, flags | 1, Data, Size);
    fuzz::DispatchSNAC(client, 0x13, subType, flags, Data, Size);
    // A list kept past its event is given back the way a receiver does.
    client.FreeServerList(kept);
    return sink == 0xDEADBEEF; // keeps the handlers' work from being optimised away
}
