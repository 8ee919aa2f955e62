// SPDX-License-Identifier: MIT
// The challenge login against a login server that the test plays: the
// request for a key, the hash that answers it, every answer the server may
// give, and lmAuto's one fallback to the channel-1 request.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "ClientFixture.h"
#include "zorvel/protocol/Conversions.h"
#include "zorvel/protocol/Md5.h"

namespace zorvel {
namespace {

using test::Be16;
using test::Flap;
using test::HelloPacket;
using test::Kinds;
using test::SnacPacket;
using test::Tlv;
using test::TSent;

using Strings = std::vector<std::string>;

const std::string Key = "3141592653";

// The key reply is SNAC(0x17,7): a 16-bit length, then the key's bytes. For Key the body starts 00
// 0A.
std::string KeyPacket(const std::string& key) {
    return SnacPacket(0x17, 7, Be16(static_cast<uint16_t>(key.size())) + key);
}

// With lingering on and a time of zero, closing drops the connection with a reset instead of an
// orderly end. The option must be set before Close, as it acts only when the socket closes.
void Reset(test::TRawConn& conn) {
    linger l{1, 0};
    setsockopt(conn.Fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    conn.Close();
}

class ChallengeLoginTest : public test::ClientTest {
protected:
    // Login up to the key request; checks what the hello was answered with.
    void AskForKey() {
        Client->Login(0);
        LoginConn.emplace(Accept(LoginServer));
        ServerSends(*LoginConn, HelloPacket());
        std::vector<TSent> sent = TakeSent();
        ASSERT_EQ(Kinds(sent), (Strings{"ch1", "17/6"}));
        // Four bytes and nothing after them: the channel-1 login request would go on with TLVs for
        // the UIN and the hidden password.
        EXPECT_EQ(sent[0].Data(), test::Hex("00 00 00 01"));
        EXPECT_EQ(sent[1].Body(), Tlv(1, "1234567") + Tlv(0x4B, "") + Tlv(0x5A, ""));
    }
    // AskForKey, then the key; returns the answer sent.
    TSent AnswerKey() {
        AskForKey();
        ServerSends(*LoginConn, KeyPacket(Key));
        std::vector<TSent> sent = TakeSent();
        // An ASSERT cannot stand in a function that returns a value, so a missing answer is
        // recorded as a failure here and the return below avoids indexing an empty list.
        EXPECT_EQ(Kinds(sent), Strings{"17/2"});
        return sent.empty() ? TSent{} : sent[0];
    }
    std::string UINText() const { return std::to_string(TestUIN); }
};

TEST_F(ChallengeLoginTest, KeyAnsweredWithTheHashThenOnToTheMainServer) {
    const TSent answer = AnswerKey();
    const TMD5Digest hash = ChallengeHash(Key, "secret", true);
    const std::string hashBytes(hash.begin(), hash.end());
    // The offsets follow from the 4-byte TLV headers: 4 + 7 digits of UIN make 11, 4 + 16 bytes of
    // MD5 make 20, and the empty TLV 0x4C is its header alone.
    EXPECT_EQ(answer.Body().substr(0, 11 + 20 + 4),
              Tlv(1, UINText()) + Tlv(0x25, hashBytes) + Tlv(0x4C, ""));
    EXPECT_EQ(answer.Body().substr(answer.Body().size() - 5), Tlv(0x4A, "\x01"));
    std::string hidden = "secret";
    HidePassword(hidden);
    EXPECT_EQ(answer.Bytes.find("secret"), std::string::npos);
    EXPECT_EQ(answer.Bytes.find(hidden), std::string::npos);

    // The answer's TLVs in another order, with one we do not know among them.
    ServerSends(*LoginConn,
                SnacPacket(0x17, 3,
                           Tlv(0x8E, "x") + Tlv(6, Cookie) + Tlv(1, UINText()) +
                               Tlv(5, "127.0.0.1:" + std::to_string(MainServer.Port()))));
    EXPECT_EQ(Kinds(TakeSent()), Strings{"ch4"});
    MainConn.emplace(Accept(MainServer));
    ServerSends(*MainConn, HelloPacket());
    std::vector<TSent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Data(), test::Hex("00 00 00 01") + Tlv(6, Cookie));
    for (uint16_t subType : {3, 0x13, 7}) ServerSends(*MainConn, SnacPacket(1, subType));
    ServerSends(*MainConn, SnacPacket(9, 3));
    EXPECT_EQ(TakeEvents(), Strings{"OnLogin"});
}

// A password of any length: the hash does not care.
TEST_F(ChallengeLoginTest, LongPasswordGoesIntoTheHash) {
    // 40 characters is past the 16 that the channel-1 request allows. It must be set before
    // AnswerKey, which runs the login up to the hash.
    Client->Password = std::string(40, 'p');
    const TSent answer = AnswerKey();
    const TMD5Digest hash = ChallengeHash(Key, Client->Password, true);
    EXPECT_EQ(answer.Body().substr(11, 20), Tlv(0x25, std::string(hash.begin(), hash.end())));
    EXPECT_TRUE(TakeEvents().empty());
}

struct TAnswer {
    const char* Name;
    std::string Packet; // what the login server sends after the key request
    bool KeyFirst;      // the key goes out first
    Strings Events;
};

TEST_F(ChallengeLoginTest, EveryAnswerOfTheLoginServerEndsAsItSays) {
    const std::string uin = std::to_string(TestUIN);
    const std::string url = Tlv(4, "http://www.icq.com/password/");
    // TLV 8 holds the error code, wherever it stands among the others. Codes 1 and 5 give the same
    // text; 0x99 has none of its own and is shown in decimal, 9 * 16 + 9 = 153. Without TLV 8, a
    // reply that lacks the UIN or the cookie is malformed. The last case expects no event: a reply
    // that comes before the key raises nothing.
    const TAnswer answers[] = {
        {"bad password", SnacPacket(0x17, 3, Tlv(1, uin) + Tlv(8, Be16(5)) + url), true,
         {"OnError 6 Bad password", "OnConnectionFailed"}},
        {"unknown UIN", SnacPacket(0x17, 3, Tlv(1, uin) + url + Tlv(8, Be16(1))), true,
         {"OnError 6 Bad password", "OnConnectionFailed"}},
        {"rate limit", SnacPacket(0x17, 3, Tlv(1, uin) + Tlv(8, Be16(0x18)) + url), true,
         {"OnError 6 Too often logins", "OnConnectionFailed"}},
        {"other code", SnacPacket(0x17, 3, Tlv(1, uin) + Tlv(8, Be16(0x99))), true,
         {"OnError 6 Login refused by server, error code 153", "OnConnectionFailed"}},
        {"error SNAC after the key", SnacPacket(0x17, 1, Be16(5)), true,
         {"OnError 6 Bad password", "OnConnectionFailed"}},
        {"no cookie", SnacPacket(0x17, 3, Tlv(1, uin) + Tlv(5, "127.0.0.1:5190")), true,
         {"OnError 4 Received malformed login packet", "OnConnectionFailed"}},
        {"no UIN", SnacPacket(0x17, 3, Tlv(5, "127.0.0.1:5190") + Tlv(6, "c")), true,
         {"OnError 4 Received malformed login packet", "OnConnectionFailed"}},
        {"key longer than its packet", SnacPacket(0x17, 7, Be16(11) + Key), false,
         {"OnError 4 Received malformed login packet", "OnConnectionFailed"}},
        {"empty key", SnacPacket(0x17, 7, Be16(0)), false,
         {"OnError 4 Received malformed login packet", "OnConnectionFailed"}},
        {"redirection before any key", SnacPacket(0x17, 3, Tlv(1, uin) + Tlv(8, Be16(5))), false,
         {}},
    };
    for (const TAnswer& a : answers) {
        SCOPED_TRACE(a.Name);
        if (a.KeyFirst)
            AnswerKey();
        else
            AskForKey();
        TakeEvents();
        ServerSends(*LoginConn, a.Packet);
        // ServerSends returns once the packet is framed; draining the loop lets events that follow
        // it, such as OnConnectionFailed, come in before the list is compared.
        test::Drain(Loop);
        EXPECT_EQ(TakeEvents(), a.Events);
        EXPECT_TRUE(TakeSent().empty());
        EXPECT_FALSE(Client->LoggedIn());
        // LogOff raises OnConnectionFailed even when idle, so its events are dropped before the
        // next case uses the same client.
        Client->LogOff();
        TakeEvents();
    }
}

// How the server says no to the challenge itself, for each method.
struct TRefusal {
    const char* Name;
    // ErrorSnac answers with SNAC(0x17,1) and leaves the connection open; Close ends it in order,
    // Reset by force. The client must report all three with the same error.
    enum { ErrorSnac, Close, Reset } How;
};

struct TMethod {
    const char* Name;
    TLoginMethod Method;
    bool AllowLegacy;
    // The expected outcome, not a setting: a second connection with the channel-1 request follows
    // the refusal.
    bool FallsBack;
};

TEST_F(ChallengeLoginTest, RefusedChallengeFailsOnceOrFallsBackOnlyWhenAllowed) {
    const TRefusal refusals[] = {
        {"error SNAC", TRefusal::ErrorSnac}, {"close", TRefusal::Close}, {"reset", TRefusal::Reset}};
    // The fallback needs both lmAuto and AllowLegacyLogin: the first row lacks the permission, the
    // last has it but names the challenge.
    const TMethod methods[] = {
        {"auto", lmAuto, false, false},
        {"auto, legacy allowed", lmAuto, true, true},
        {"challenge, legacy allowed", lmChallenge, true, false},
    };
    for (const TMethod& m : methods) {
        for (const TRefusal& r : refusals) {
            SCOPED_TRACE(std::string(m.Name) + ", " + r.Name);
            Client->LoginMethod = m.Method;
            Client->AllowLegacyLogin = m.AllowLegacy;
            AskForKey();
            TakeEvents();
            switch (r.How) {
            case TRefusal::ErrorSnac: ServerSends(*LoginConn, SnacPacket(0x17, 1, Be16(0x15)));
                break;
            case TRefusal::Close:
                LoginConn->Poll(); // an orderly close: nothing left unread
                LoginConn->Close();
                break;
            case TRefusal::Reset: Reset(*LoginConn); break;
            }
            // The wait is for this one text, not for the first event, because a reset may raise an
            // error of its own before it.
            ASSERT_TRUE(test::RunUntil(Loop, [&] {
                for (const std::string& e : Events)
                    if (e == "OnError 6 Server refused the challenge login") return true;
                return false;
            })) << testing::PrintToString(Events);
            // What follows the refusal, OnConnectionFailed or the start of the fallback, may still
            // be pending.
            test::Drain(Loop);
            Strings events = TakeEvents();
            // A reset tells its own error first.
            if (r.How == TRefusal::Reset && events.size() > 1 &&
                events[0] != "OnError 6 Server refused the challenge login")
                events.erase(events.begin());
            if (!m.FallsBack) {
                EXPECT_EQ(events, (Strings{"OnError 6 Server refused the challenge login",
                                           "OnConnectionFailed"}));
                EXPECT_FALSE(Client->Net().Connected());
                continue;
            }
            // No OnConnectionFailed yet, since the login is still under way on a new connection.
            EXPECT_EQ(events, Strings{"OnError 6 Server refused the challenge login"});
            // Once, on a new connection, the channel-1 request.
            test::TRawConn again = Accept(LoginServer);
            ASSERT_TRUE(again.Open());
            ServerSends(again, HelloPacket());
            std::vector<TSent> sent = TakeSent();
            ASSERT_EQ(Kinds(sent), Strings{"ch1"});
            std::string hidden = "secret";
            HidePassword(hidden);
            // Data starts with the 4 bytes of the hello; then come TLV 1 with 4 + 7 = 11 bytes and
            // TLV 2 with 4 + 6 = 10.
            EXPECT_EQ(sent[0].Data().substr(4, 11 + 10), Tlv(1, "1234567") + Tlv(2, hidden));
            // Refused there too: the login ends, with no second fallback.
            again.Poll();
            again.Close();
            ASSERT_TRUE(test::RunUntil(Loop, [&] { return !Events.empty(); }));
            test::Drain(Loop);
            EXPECT_EQ(TakeEvents(),
                      (Strings{"OnError 0 Connection closed during login", "OnConnectionFailed"}));
            // A connection that is not open means that no third attempt has reached the listener.
            EXPECT_FALSE(LoginServer.TryAccept().Open());
        }
    }
}

// The fallback checks the channel-1 request's limit before it connects.
TEST_F(ChallengeLoginTest, FallbackRefusesAPasswordTheTableCannotHide) {
    Client->AllowLegacyLogin = true;
    // One character over the limit of 16. The challenge takes it, so the refusal shows only when
    // the fallback is tried.
    Client->Password = std::string(17, 'p');
    AskForKey();
    TakeEvents();
    ServerSends(*LoginConn, SnacPacket(0x17, 1, Be16(0x15)));
    test::Drain(Loop);
    // Both errors are told, the refusal first, and a single OnConnectionFailed ends the login.
    EXPECT_EQ(TakeEvents(), (Strings{"OnError 6 Server refused the challenge login",
                                     "OnError 6 Password is longer than 16 characters",
                                     "OnConnectionFailed"}));
    EXPECT_FALSE(LoginServer.TryAccept().Open());
}

} // namespace
} // namespace zorvel
