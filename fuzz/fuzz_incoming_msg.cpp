// SPDX-License-Identifier: MIT
// Arbitrary bodies of SNAC(4,7) and SNAC(4,0x0B) handed to a client's packet
// dispatch, with every event of message reception assigned, so the lists
// handed over are created and let go, and acknowledgements are built.
//
// Input: one byte of settings (bit 0: SNAC(4,0x0B) instead of 4,7; bit 1:
// ConvertToPlaintext; bits 2-3: the away message's length class), then the
// SNAC body as it follows the header.
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzClient.h"
#include "zorvel/platform/Charset.h"

using namespace zorvel;

namespace {

// Lengths of AutoAwayMessage: none, short, and two near and over what one
// acknowledgement can carry.
constexpr size_t AwayLengths[4] = {0, 5, 7800, 8200};

void AssignEvents(TICQClient& c, size_t& sink) {
    c.OnMessageRecv = [&sink](TObject*, const std::string& Msg, const std::string& UIN) {
        // Whatever the label and the bytes, the text handed over is UTF-8.
        if (!IsValidUtf8(Msg)) __builtin_trap();
        sink += Msg.size() + UIN.size();
    };
    c.OnURLRecv = [&sink](TObject*, const std::string& D, const std::string& U,
                          const std::string& UIN) { sink += D.size() + U.size() + UIN.size(); };
    c.OnContactListRecv = [&sink](TObject*, const std::string& UIN,
                                  std::unique_ptr<TStringList> List) {
        sink += UIN.size();
        for (const std::string& line : *List) sink += line.size();
    };
    c.OnContactListRequest = [&sink](TObject*, const std::string& UIN, const std::string& R) {
        sink += UIN.size() + R.size();
    };
    c.OnFTRequest = [&sink](TObject*, const TFTRequestRec& R) {
        sink += R.Description.size() + R.FileName.size() + R.FileSize + R.Sequence;
    };
    c.OnSMSReply = [&sink](TObject*, const std::string& A, const std::string& B,
                           const std::string& C, const std::string& D) {
        sink += A.size() + B.size() + C.size() + D.size();
    };
    c.OnAdvancedMsgAck = [&sink](TObject*, const std::string& UIN, uint16_t ID, uint8_t T,
                                 const std::string& M) { sink += UIN.size() + ID + T + M.size(); };
    c.OnAutoMsgResponse = [&sink](TObject*, const std::string& UIN, uint16_t ID, uint8_t S,
                                  const std::string& M) { sink += UIN.size() + ID + S + M.size(); };
    c.OnError = [&sink](TObject*, TErrorType, const std::string& M) { sink += M.size(); };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    uint8_t settings = 0;
    if (!fuzz::TakeSettings(Data, Size, settings)) return 0;

    // A client of its own for every input: acknowledgements queue up on the
    // unconnected socket, and go with the client.
    TICQClient client(nullptr, fuzz::Loop());
    size_t sink = 0;
    AssignEvents(client, sink);
    client.ConvertToPlaintext = settings & 2;
    client.AutoAwayMessage.assign(AwayLengths[(settings >> 2) & 3], 'a');
    fuzz::DispatchSNAC(client, 0x0004, settings & 1 ? 0x000B : 0x0007, 0, Data, Size);
    return sink == 0xDEADBEEF; // keeps the handlers' work from being optimised away
}
