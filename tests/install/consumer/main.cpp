// SPDX-License-Identifier: MIT
// Uses a piece of each layer through the installed headers: a packet built
// and read back, a notification through the event loop, a client created on
// that loop and destroyed. Prints "ok" when all of it behaved.
#include <zorvel/client/ICQClient.h>
#include <zorvel/platform/EventLoop.h>
#include <zorvel/protocol/PacketBuf.h>

#include <cstdio>

using namespace zorvel;

int main() {
    TPacketBuf buf;
    uint16_t seq = 0x1233;
    BeginFLAP(buf, 2, seq);
    AppendSNACHeader(buf, 0x0004, 0x0006, 0, 42);
    AppendBE(buf, 0xCAFE, 2);
    EndFLAP(buf);
    if (buf.Len != FLAPHeadSize + SNACHeadSize + 2 || buf.Data[0] != 0x2A || seq != 0x1234) {
        std::puts("packet: wrong header");
        return 1;
    }
    buf.Len = FLAPHeadSize;
    TSNACHead head{};
    ReadSNACHeader(buf, head);
    if (head.Family != 4 || head.SubType != 6 || head.ReqID != 42 || ReadBE(buf, 2) != 0xCAFE) {
        std::puts("packet: read back wrong");
        return 1;
    }

    TEventLoop loop;
    int delivered = 0;
    TNotifySink sink(loop, [&](const TNotifyMsg& msg) { delivered += msg.Code == WM_USER; });
    loop.Post(sink, WM_USER, 0, 0);
    loop.RunOnce(1000);
    if (delivered != 1) {
        std::puts("loop: post not delivered");
        return 1;
    }

    {
        TICQClient client(nullptr, loop);
        client.UIN = 100001;
        if (client.LoggedIn()) {
            std::puts("client: logged in without a login");
            return 1;
        }
    }
    std::puts("ok");
    return 0;
}
