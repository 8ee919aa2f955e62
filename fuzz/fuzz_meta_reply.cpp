// SPDX-License-Identifier: MIT
// Arbitrary bodies of the information service's replies, SNAC(0x15,3), and of
// the registration service's new-UIN reply, SNAC(0x17,5), handed to a
// client's packet dispatch with the request look-up lists filled.
//
// Input: one byte of settings (bit 0: SNAC(0x17,5) instead of 0x15,3; bit 1:
// ConvertToPlaintext; bit 2: no handlers, so the client frees the lists it
// made), then the SNAC body as it follows the header.
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzClient.h"
#include "zorvel/platform/Charset.h"

namespace zorvel {

// Fills the look-up lists that no public operation reaches.
struct TICQClientProbe {
    static void AddRequests(TICQClient& C) {
        for (int seq = 0; seq < 4; ++seq) {
            C.FInfoRequests.Add(std::to_string(seq) + "=" + std::to_string(1000 + seq));
            C.FShortInfoRequests.Add(std::to_string(seq) + "=" + std::to_string(2000 + seq));
        }
    }
};

} // namespace zorvel

using namespace zorvel;

namespace {

using S = const std::string&;

size_t Size(S s) {
    return s.size();
}
size_t Size(const TStringList& l) {
    size_t n = 0;
    for (const std::string& line : l) n += line.size();
    return n;
}
template <class T> size_t Size(T v) {
    return static_cast<size_t>(v);
}
template <class... T> size_t Sum(const T&... v) {
    return (Size(v) + ... + 0);
}

void AssignEvents(TICQClient& c, size_t& n) {
    c.OnOfflineMsgRecv = [&n](TObject*, S m, S u) {
        if (!IsValidUtf8(m)) __builtin_trap();
        n += Sum(m, u);
    };
    c.OnOfflineURLRecv = [&n](TObject*, S d, S url, S u) { n += Sum(d, url, u); };
    c.OnUserGeneralInfo = [&n](TObject*, S a, S b, S c1, S d, S e, S f, S g, S h, S i, S j, S k,
                               S l, S m, uint8_t tz,
                               bool p) { n += Sum(a, b, c1, d, e, f, g, h, i, j, k, l, m, tz, p); };
    c.OnUserWorkInfo = [&n](TObject*, S a, S b, S c1, S d, S e, S f, S g, S h, S i, S j, S k, S l,
                            S m) { n += Sum(a, b, c1, d, e, f, g, h, i, j, k, l, m); };
    c.OnUserInfoMore = [&n](TObject*, S u, uint16_t age, uint8_t g, S hp, uint16_t y, uint16_t mo,
                            uint16_t d, S l1, S l2,
                            S l3) { n += Sum(u, age, g, hp, y, mo, d, l1, l2, l3); };
    c.OnUserInfoAbout = [&n](TObject*, S u, S a) { n += Sum(u, a); };
    c.OnUserInfoMoreEmails = [&n](TObject*, S u, std::unique_ptr<TStringList> l) {
        n += Sum(u, *l);
    };
    c.OnUserInfoInterests = [&n](TObject*, S u, std::unique_ptr<TStringList> l) {
        n += Sum(u, *l);
    };
    c.OnUserInfoBackground = [&n](TObject*, S u, std::unique_ptr<TStringList> p,
                                  std::unique_ptr<TStringList> a) { n += Sum(u, *p, *a); };
    c.OnUserInfoShort = [&n](TObject*, S u, S a, S b, S c1, S d, bool f, bool r) {
        n += Sum(u, a, b, c1, d, f, r);
    };
    c.OnUserFound = [&n](TObject*, S u, S a, S b, S c1, S d, uint16_t st, uint8_t g, uint8_t age,
                         bool done,
                         bool auth) { n += Sum(u, a, b, c1, d, st, g, age, done, auth); };
    c.OnUserNotFound = [&n](TObject*) { ++n; };
    c.OnInfoChanged = [&n](TObject*, TInfoType t, bool ok) { n += Sum(t, ok); };
    c.OnAuthorizationChangedOk = [&n](TObject*) { ++n; };
    c.OnUnregisterOk = [&n](TObject*) { ++n; };
    c.OnUnregisterBadPassword = [&n](TObject*) { ++n; };
    c.OnSMSAck = [&n](TObject*, S s, S net, S id, bool d) { n += Sum(s, net, id, d); };
    c.OnSMSRefused = [&n](TObject*) { ++n; };
    c.OnNewUINRegistered = [&n](TObject*, S u) { n += Sum(u); };
    c.OnError = [&n](TObject*, TErrorType, S m) { n += Sum(m); };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    uint8_t settings = 0;
    if (!fuzz::TakeSettings(Data, Size, settings)) return 0;

    // A client of its own for every input: answers queue up on the
    // unconnected socket, and go with the client.
    TICQClient client(nullptr, fuzz::Loop());
    size_t sink = 0;
    if (!(settings & 4)) AssignEvents(client, sink);
    client.ConvertToPlaintext = settings & 2;
    TICQClientProbe::AddRequests(client);

    if (settings & 1)
        fuzz::DispatchSNAC(client, 0x17, 5, 0, Data, Size);
    else
        fuzz::DispatchSNAC(client, 0x15, 3, 0, Data, Size);
    return sink == 0xDEADBEEF; // keeps the handlers' work from being optimised away
}
