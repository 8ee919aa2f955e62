// SPDX-License-Identifier: MIT
// A client and a server session wired to each other in memory: the plain
// streams arrive exactly as written, however the records are cut, and the
// settings that cannot be used are refused before any byte.
#include "zorvel/transport/TlsSession.h"

#include <gtest/gtest.h>

#include <string>

#include "TestCerts.h"

namespace zorvel {
namespace {

// Joins a client and a server TLS session without sockets: the pump hands the output of one to the
// other as input, cut into pieces, until a full round moves nothing. The tests pump once to finish
// the handshake, write plain bytes, pump again and then drain what arrived. One test varies the
// cut and the host name, one checks refused settings, and one feeds an open session garbage.
struct TPair {
    std::unique_ptr<TTlsSession> Client, Server;
    // Moves records both ways, Piece bytes at a time, until neither has more.
    void Pump(size_t Piece) {
        // A record fed to one side can make it answer, so the loop ends only after a round in
        // which both sides had nothing to give.
        for (bool moved = true; moved;) {
            moved = false;
            for (auto [from, to] : {std::pair{Client.get(), Server.get()},
                                    std::pair{Server.get(), Client.get()}}) {
                std::string out;
                if (!from->TakeOutput(out)) continue;
                moved = true;
                // The last piece may be shorter: 20 bytes in pieces of 7 go as 7, 7 and 6.
                for (size_t i = 0; i < out.size(); i += Piece)
                    to->Feed(out.data() + i, std::min(Piece, out.size() - i));
            }
        }
    }
    static std::string Drain(TTlsSession& s) {
        std::string got;
        char buf[100];
        while (size_t n = s.ReadPlain(buf, sizeof buf)) got.append(buf, n);
        return got;
    }
};

TEST(TlsSession, PlainStreamsCrossWholeInAnyCut) {
    test::TTestPKI pki;
    const test::TCertFiles cert = pki.Issue("srv", {{"127.0.0.1"}, {"zorvel.test"}, -60, 3600});
    // Pieces of 1 and 7 bytes split even the 5-byte record headers.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{100000}}) {
        for (const char* host : {"127.0.0.1", "zorvel.test"}) {
            SCOPED_TRACE(std::string(host) + " in pieces of " + std::to_string(piece));
            std::string error;
            TPair p;
            p.Client = TTlsSession::Client({host, pki.CAFile, ""}, error);
            p.Server = TTlsSession::Server(cert.CertFile, cert.KeyFile, error);
            ASSERT_TRUE(p.Client && p.Server) << error;
            p.Pump(piece);
            ASSERT_EQ(p.Client->State(), TTlsSession::TState::Open) << p.Client->Error();
            ASSERT_EQ(p.Server->State(), TTlsSession::TState::Open) << p.Server->Error();
            EXPECT_EQ(p.Client->PeerFingerprint(), cert.SHA256);
            // More than the 16384 plain bytes a TLS record can hold, so the session has to cut it
            // and the reader has to join it again.
            std::string big(20000, '\0');
            // Neighbouring bytes differ, and the pattern repeats only every 256 bytes, so a lost
            // or swapped stretch shows up; index 37 gives 259, stored as 3.
            for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
            // The length is passed because the bytes contain zeros, at which a C string would end.
            ASSERT_TRUE(p.Client->WritePlain("\x2A\x01\x00\x00\x00\x04\x00\x00\x00\x01", 10));
            ASSERT_TRUE(p.Server->WritePlain(big.data(), big.size()));
            p.Pump(piece);
            EXPECT_EQ(TPair::Drain(*p.Server), std::string("\x2A\x01\x00\x00\x00\x04\x00\x00\x00\x01", 10));
            EXPECT_EQ(TPair::Drain(*p.Client), big);
        }
    }
}

TEST(TlsSession, UnusableSettingsAreRefusedBeforeAnyByte) {
    struct TCase {
        TTlsClientSettings Settings;
        const char* Error;
    };
    // The two bad fingerprints fail for different reasons: one is too short, the other has 64
    // characters that are not hex digits.
    const TCase cases[] = {
        {{"127.0.0.1", "/nonexistent/ca.pem", ""}, "TLS: cannot load the certificates of /nonexistent/ca.pem"},
        {{"127.0.0.1", "", "AB:CD"}, "TLS: the pinned fingerprint is not a SHA-256 in hex"},
        {{"127.0.0.1", "", std::string(64, 'G')}, "TLS: the pinned fingerprint is not a SHA-256 in hex"},
        {{"", "", ""}, "TLS: no host name to check the certificate against"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Error);
        std::string error;
        EXPECT_FALSE(TTlsSession::Client(c.Settings, error));
        // Compares only the start of the message, so the session may add detail after it.
        EXPECT_EQ(error.rfind(c.Error, 0), 0u) << error;
    }
    EXPECT_EQ(TTlsSession::NormalFingerprint(std::string(32, 'a') + ":" + std::string(32, 'B')),
              std::string(32, 'A') + std::string(32, 'B'));
}

// Records that are garbage once the session is open fail it; nothing
// further goes either way.
TEST(TlsSession, GarbageAfterTheHandshakeFails) {
    test::TTestPKI pki;
    const test::TCertFiles cert = pki.Issue("srv", {{"127.0.0.1"}, {}, -60, 3600});
    std::string error;
    TPair p;
    p.Client = TTlsSession::Client({"127.0.0.1", pki.CAFile, ""}, error);
    p.Server = TTlsSession::Server(cert.CertFile, cert.KeyFile, error);
    p.Pump(1000);
    ASSERT_EQ(p.Client->State(), TTlsSession::TState::Open);
    // A well-formed header (application data, version 3.3, length 5) before five bytes that were
    // never encrypted, so the failure comes from decryption and not from framing.
    const std::string junk("\x17\x03\x03\x00\x05hello", 10);
    p.Client->Feed(junk.data(), junk.size());
    char buf[16];
    EXPECT_EQ(p.Client->ReadPlain(buf, sizeof buf), 0u);
    EXPECT_EQ(p.Client->State(), TTlsSession::TState::Failed);
    EXPECT_FALSE(p.Client->Error().empty());
    EXPECT_FALSE(p.Client->WritePlain("x", 1));
}

} // namespace
} // namespace zorvel
