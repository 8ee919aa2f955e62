// What each handler of a received packet may do to its TICQNet, through both
// ways a packet is handed on: where it lies in its block, and gathered from
// two blocks. Whatever the handler ends, the rest of the block is dropped.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Proxies.h"
#include "TestSupport.h"
#include "client/ICQNet.h"

namespace zorvel {
namespace {

using test::ToHex;

std::string Flap(uint8_t channel, const std::string& data) {
    return std::string{0x2A, static_cast<char>(channel), 0, 7, 0, static_cast<char>(data.size())} +
           data;
}

enum class TAction { Destroy, Disconnect, Reconnect };
enum class TWhen { Dump, Packet };

class FramingHandlerTest : public ::testing::Test {
protected:
    // A connection with an open handle and recorders on every event; the
    // handler named by When does Action for the first packet only.
    void Start(TAction action, TWhen when) {
        FNet = std::make_unique<TICQNet>(FLoop);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        FPeer = fds[1];
        FNet->AttachSocket(fds[0]);
        FNet->Host = "127.0.0.1";
        FNet->Port = FListener.Port();
        FNet->OnDisconnect = [this](TObject*) { Log.push_back("disconnect"); };
        FNet->OnPktDump = [this, action, when](TObject*, const void* buf, uint32_t len, bool) {
            Log.push_back("dump " + ToHex(buf, len));
            if (when == TWhen::Dump) Act(action);
        };
        FNet->OnFLAPPacket = [this, action, when](TFLAPHead& head, const uint8_t* data) {
            Log.push_back("packet " + ToHex(data, head.DataLen));
            if (when == TWhen::Packet) Act(action);
        };
    }
    void Act(TAction action) {
        if (FActed) return;
        FActed = true;
        switch (action) {
        case TAction::Destroy: FNet.reset(); break;
        case TAction::Disconnect: FNet->Disconnect(); break;
        case TAction::Reconnect: FNet->Connect(); break;
        }
    }
    void Feed(const std::string& bytes) {
        if (FNet)
            FNet->DataReceived(reinterpret_cast<const uint8_t*>(bytes.data()),
                               static_cast<int>(bytes.size()));
    }
    ~FramingHandlerTest() override {
        FNet.reset();
        if (FPeer != -1) close(FPeer);
    }

    TEventLoop FLoop;
    test::TRawListener FListener;
    std::unique_ptr<TICQNet> FNet;
    int FPeer = -1;
    bool FActed = false;
    std::vector<std::string> Log;
};

TEST_F(FramingHandlerTest, WhatAHandlerEndsDropsTheRestOfTheBlock) {
    const std::string one = Flap(2, "one"), two = Flap(2, "two"), fresh = Flap(1, "new");
    const std::string dumpOne = "dump " + ToHex(one), packetOne = "packet " + ToHex("one");
    const std::vector<std::string> freshLog = {"dump " + ToHex(fresh), "packet " + ToHex("new")};
    struct TCase {
        TAction Action;
        TWhen When;
        std::vector<std::string> Expected;
    };
    const TCase cases[] = {
        {TAction::Destroy, TWhen::Dump, {dumpOne}},
        {TAction::Destroy, TWhen::Packet, {dumpOne, packetOne}},
        {TAction::Disconnect, TWhen::Dump, {dumpOne, "disconnect"}},
        {TAction::Disconnect, TWhen::Packet, {dumpOne, packetOne, "disconnect"}},
        {TAction::Reconnect, TWhen::Dump, {dumpOne}},
        {TAction::Reconnect, TWhen::Packet, {dumpOne, packetOne}},
    };
    for (bool gathered : {false, true}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << "action " << static_cast<int>(c.Action) << " when "
                         << static_cast<int>(c.When) << (gathered ? " gathered" : " in place"));
            FActed = false;
            Log.clear();
            Start(c.Action, c.When);
            if (gathered) {
                Feed(one.substr(0, 4));
                Feed(one.substr(4) + two + one.substr(0, 2));
            } else {
                Feed(one + two + one.substr(0, 2));
            }
            std::vector<std::string> expected = c.Expected;
            // A new connection starts with a fresh header: nothing of the
            // old stream is left waiting.
            if (c.Action == TAction::Reconnect) {
                Feed(fresh);
                expected.insert(expected.end(), freshLog.begin(), freshLog.end());
            }
            EXPECT_EQ(Log, expected);
            FNet.reset();
            close(FPeer);
            FPeer = -1;
        }
    }
}

} // namespace
} // namespace zorvel
