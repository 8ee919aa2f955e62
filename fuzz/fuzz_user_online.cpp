// SPDX-License-Identifier: MIT
// Arbitrary bodies of the online notice, SNAC(3,0x0B), handed to a client's
// packet dispatch while a direct-connection control takes the peer details.
// Connections to the addresses found are not opened: they would go anywhere.
//
// Input: one byte of settings (bit 0: no handlers), then the SNAC body as it
// follows the header.
#include <cstdint>
#include <string>

#include "FuzzClient.h"
#include "zorvel/direct/DirectControl.h"

namespace zorvel {

struct TICQClientProbe {
    // A fresh control, while the client itself stays one that opens no
    // peer connections.
    static void PrepareDirect(TICQClient& C) {
        C.DisableDirectConnections = false;
        C.PrepareDirectControl();
        C.DisableDirectConnections = true;
    }
};

} // namespace zorvel

using namespace zorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    uint8_t settings = 0;
    if (!fuzz::TakeSettings(Data, Size, settings)) return 0;
    // One client for the run: the peer table grows by at most one record per
    // UIN, and UINs come as numbers of at most 255 digits.
    static TICQClient* client = [] {
        auto* c = new TICQClient(nullptr, fuzz::Loop());
        c->UIN = 2000;
        c->DirectFirstPort = 0;
        TICQClientProbe::PrepareDirect(*c);
        return c;
    }();
    static size_t sink = 0;
    // The peer table only grows and is searched linearly; a fresh control
    // now and then keeps each input's cost that of its own bytes.
    static unsigned runs = 0;
    if (++runs % 1024 == 0) TICQClientProbe::PrepareDirect(*client);
    if (settings & 1) {
        client->OnStatusChange = nullptr;
        client->OnOnlineInfo = nullptr;
        client->OnError = nullptr;
    } else {
        client->OnStatusChange = [](TObject*, const std::string& UIN, uint32_t Status) {
            sink += UIN.size() + Status;
        };
        client->OnOnlineInfo = [](TObject*, const std::string& UIN, uint16_t Port,
                                  const std::string& In, const std::string& Ex, uint8_t Ver) {
            sink += UIN.size() + Port + In.size() + Ex.size() + Ver;
        };
        client->OnError = [](TObject*, TErrorType, const std::string& M) { sink += M.size(); };
    }
    fuzz::DispatchSNAC(*client, 0x0003, 0x000B, 0, Data, Size);
    return sink == 0xDEADBEEF;
}
