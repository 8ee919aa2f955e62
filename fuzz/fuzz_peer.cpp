// SPDX-License-Identifier: MIT
// Arbitrary byte streams on an accepted direct connection of a client, in
// arbitrary splits: the peer framing, the handling of each packet (the init
// checks, the handshake, file-transfer inits) and the client's handling of
// message packets, with every event assigned and a handler that may destroy
// the connection or the whole client (and its control) at any event.
//
// Input: one byte of settings (bits 0-1: destroy nothing, the connection, or
// the client; bits 2-5: at which event), four bytes of the peer record's
// cookie (little-endian; the record is for UIN 1000, the client is UIN 2000),
// then chunks: a length byte L and L bytes, each chunk one read of the socket.
// An init from any other sender gets a record with that cookie after its chunk.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzClient.h"
#include "zorvel/platform/Charset.h"
#include "zorvel/direct/DirectClient.h"
#include "zorvel/direct/DirectControl.h"

namespace zorvel {

// Makes the control that a login would make, without logging in.
struct TICQClientProbe {
    static void PrepareDirect(TICQClient& C) { C.PrepareDirectControl(); }
};

} // namespace zorvel

using namespace zorvel;

namespace {

enum class TVictim { None, Connection, Client };

struct TRun {
    std::unique_ptr<TICQClient> Client;
    TVictim Victim = TVictim::None;
    int StrikeAt = 0;
    int Events = 0;
    size_t Sink = 0;

    // Called by every handler: may destroy what the settings say.
    void Event(size_t n) {
        Sink += n;
        if (Victim == TVictim::None || Events++ != StrikeAt) return;
        if (Victim == TVictim::Client) {
            Client.reset();
            return;
        }
        TDirectControl* d = Client->Direct();
        if (d && !d->Clients().empty()) d->ClientDone(d->Clients()[0].get());
    }
};

void AssignEvents(TICQClient& c, TRun& run) {
    using S = const std::string&;
    c.OnPktDirectParse = [&run](TObject*, const void*, uint32_t len, bool) { run.Event(len); };
    c.OnMessageRecv = [&run](TObject*, S Msg, S UIN) {
        if (!IsValidUtf8(Msg)) __builtin_trap(); // any bytes, with or without the capability
        run.Event(Msg.size() + UIN.size());
    };
    c.OnURLRecv = [&run](TObject*, S D, S U, S UIN) {
        run.Event(D.size() + U.size() + UIN.size());
    };
    c.OnContactListRecv = [&run](TObject*, S UIN, std::unique_ptr<TStringList> List) {
        size_t n = UIN.size();
        for (const std::string& line : *List) n += line.size();
        run.Event(n);
    };
    c.OnContactListRequest = [&run](TObject*, S UIN, S R) { run.Event(UIN.size() + R.size()); };
    c.OnFTRequest = [&run](TObject*, const TFTRequestRec& R) {
        run.Event(R.Description.size() + R.FileName.size() + R.Port);
    };
    c.OnFTInit = [&run](TObject*, uint32_t, uint32_t Count, uint32_t, uint32_t, S Nick) {
        run.Event(Count + Nick.size());
    };
    c.OnDirectPacketAck = [&run](TObject*, uint16_t ID) { run.Event(ID); };
    c.OnError = [&run](TObject*, TErrorType, S M) { run.Event(M.size()); };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    uint8_t settings = 0;
    if (!fuzz::TakeSettings(Data, Size, settings) || Size < 4) return 0;
    const uint32_t cookie = Data[0] | Data[1] << 8 | Data[2] << 16 | uint32_t(Data[3]) << 24;
    Data += 4;
    Size -= 4;

    TRun run;
    constexpr TVictim Victims[4] = {TVictim::None, TVictim::Connection, TVictim::Client,
                                    TVictim::Connection};
    run.Victim = Victims[settings & 3];
    run.StrikeAt = (settings >> 2) & 15;
    run.Client = std::make_unique<TICQClient>(nullptr, fuzz::Loop());
    run.Client->UIN = 2000;
    run.Client->AutoAwayMessage = "away";
    run.Client->DirectFirstPort = 0; // no probing of ports for every input
    AssignEvents(*run.Client, run);
    TICQClientProbe::PrepareDirect(*run.Client);
    TDirectControl* control = run.Client->Direct();
    if (!control) return 0;
    control->AddPeerInfo(1000, cookie, 0x0100007F, 0x0100007F, 4000);

    // A connected socket whose far end nobody reads: what is sent queues up.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    auto sock = std::make_unique<TMySock>(fuzz::Loop());
    sock->AttachSocket(fds[0]);
    control->AcceptClient(nullptr, std::move(sock));

    while (Size > 0 && run.Client) {
        size_t n = std::min<size_t>(Data[0], Size - 1);
        ++Data;
        --Size;
        TDirectControl* d = run.Client->Direct();
        if (!d || d->Clients().empty()) break;
        d->Clients()[0]->Sock().DataReceived(Data, static_cast<int>(n));
        Data += n;
        Size -= n;
        // An init from another sender waits for its record: the next notice
        // brings one, with the same cookie, checked from the loop's post.
        d = run.Client ? run.Client->Direct() : nullptr;
        if (!d || d->Clients().empty() || !d->Clients()[0]->AwaitingRecord()) continue;
        d->AddPeerInfo(d->Clients()[0]->UIN, cookie, 0x0100007F, 0x0100007F, 4000);
        fuzz::Loop().RunOnce(0);
    }
    run.Client.reset();
    close(fds[1]);
    return run.Sink == 0xDEADBEEF;
}
