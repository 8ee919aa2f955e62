// SPDX-License-Identifier: MIT
#include "Relay.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "Sockets.h"
#include "zorvel/protocol/PacketBuf.h"
#include "zorvel/protocol/RequestBuilders.h"

namespace zorvel::load {

namespace {

// Pushes messages through a relay over raw sockets and counts what arrives at the other end.
// DriveRelay runs the pairs in one epoll loop: arrivals on a receiver make room in the pair's
// window, fill builds further records, and flush hands them to the sender until its socket takes
// no more. TBareRelay is a minimal relay to compare with, a thread that answers each incoming
// packet with one send of a fixed record. Both cut packets out of the byte stream with Frame.
constexpr size_t ReadArea = 65536;

// Big-endian, as on the wire: bytes 0x01 0x2C give 300.
uint16_t Word(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Cuts whole FLAP packets from the front of Pending, calling Packet for each.
template <class TPacket> void Frame(std::string& Pending, TPacket Packet) {
    size_t pos = 0;
    while (Pending.size() - pos >= FLAPHeadSize) {
        const auto* p = reinterpret_cast<const uint8_t*>(Pending.data() + pos);
        // The length field at offset 4 leaves out the header: a value of 20 gives a total of
        // FLAPHeadSize + 20.
        size_t total = FLAPHeadSize + size_t{Word(p + 4)};
        if (Pending.size() - pos < total) break;
        Packet(p, total);
        pos += total;
    }
    // One erase after the loop spares moving the rest for each packet. The pointers given to
    // Packet are valid only during the call; an incomplete packet stays in front for the next
    // read.
    Pending.erase(0, pos);
}

bool IsRelayed(const uint8_t* p, size_t len) {
    // The length is tested first, so that both words of the SNAC header can be read. Channel 2
    // carries SNACs; other packets, such as replies to the receiver, are not counted.
    return len >= FLAPHeadSize + 4 && p[1] == 2 && Word(p + 6) == 4 && Word(p + 8) == 7;
}

void NonBlocking(int fd) {
    // Keeps the flags already set, which F_SETFL alone would replace. One thread writes and reads
    // all pairs, so a blocking send could wait on a relay that itself waits for this thread to
    // read.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// One pair's progress. Sent counts a message once it is built, even while its bytes wait in Out,
// so Sent - Received is what the window limits.
struct TDriven {
    TRelayPair* Pair;
    uint64_t ToSend = 0; // not built yet
    uint64_t Sent = 0;
    uint64_t Received = 0;
    std::string Out; // built, not yet taken by the socket
    size_t OutPos = 0;
    std::string In;  // the start of a packet not complete yet
};

} // namespace

TRelayResult DriveRelay(std::vector<TRelayPair>& Pairs, uint64_t Messages, uint32_t Window,
                        double TimeoutS) {
    TRelayResult result;
    if (Pairs.empty() || Messages == 0) return result;
    std::vector<TDriven> driven(Pairs.size());
    int ep = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < Pairs.size(); ++i) {
        driven[i].Pair = &Pairs[i];
        // The remainder goes to the first pairs: 10 messages over 3 pairs give 4, 3, 3.
        driven[i].ToSend = Messages / Pairs.size() + (i < Messages % Pairs.size() ? 1 : 0);
        NonBlocking(Pairs[i].Sender);
        NonBlocking(Pairs[i].Receiver);
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The low bit tells the two sockets of a pair apart: pair 3 has 7 for its receiver and 6
        // for its sender, and a shift right by one gives 3 for both.
        ev.data.u64 = i << 1 | 1; // a receiver
        epoll_ctl(ep, EPOLL_CTL_ADD, Pairs[i].Receiver, &ev);
        // Edge-triggered, because a sender is writable most of the time and would otherwise wake
        // the loop without pause. This relies on flush writing until the socket refuses.
        ev.events = EPOLLOUT | EPOLLET;
        ev.data.u64 = i << 1; // a sender
        epoll_ctl(ep, EPOLL_CTL_ADD, Pairs[i].Sender, &ev);
    }

    TPacketBuf buf;
    // Topped up only once half the window has come through: fewer, larger sends.
    auto fill = [&](TDriven& d) {
        // With a Window of 1024 nothing is built while more than 512 are under way; then the pair
        // is filled up to 1024 again.
        if (d.Sent - d.Received > Window / 2) return;
        while (d.ToSend > 0 && d.Sent - d.Received < Window) {
            BuildSendMessage(buf, 0, 0, d.Pair->ReceiverUIN, "relay", d.Pair->Seq);
            d.Out.append(reinterpret_cast<const char*>(buf.Data), buf.Len);
            --d.ToSend;
            ++d.Sent;
        }
    };
    auto flush = [&](TDriven& d) {
        while (d.OutPos < d.Out.size()) {
            ssize_t n = send(d.Pair->Sender, d.Out.data() + d.OutPos, d.Out.size() - d.OutPos,
                             MSG_NOSIGNAL);
            // The rest stays in Out from OutPos on, and the sender's next EPOLLOUT resumes there.
            if (n <= 0) break;
            d.OutPos += static_cast<size_t>(n);
        }
        if (d.OutPos == d.Out.size()) {
            d.Out.clear();
            d.OutPos = 0;
        }
    };

    auto start = std::chrono::steady_clock::now();
    for (TDriven& d : driven) {
        fill(d);
        flush(d);
    }
    char area[ReadArea];
    while (result.Received < Messages) {
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() > TimeoutS) break;
        epoll_event events[256];
        // The 100 ms limit lets the loop test TimeoutS even when nothing arrives.
        int n = epoll_wait(ep, events, 256, 100);
        for (int k = 0; k < n; ++k) {
            TDriven& d = driven[events[k].data.u64 >> 1];
            if (!(events[k].data.u64 & 1)) {
                flush(d);
                continue;
            }
            // One recv per event is enough: receivers are level-triggered, so what remains is
            // reported again.
            ssize_t got = recv(d.Pair->Receiver, area, sizeof area, 0);
            if (got <= 0) continue;
            d.In.append(area, static_cast<size_t>(got));
            Frame(d.In, [&](const uint8_t* p, size_t len) {
                if (!IsRelayed(p, len)) return;
                if (result.Sample.empty()) result.Sample.assign(reinterpret_cast<const char*>(p), len);
                ++d.Received;
                ++result.Received;
            });
            fill(d);
            flush(d);
        }
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    result.Seconds = took.count();
    close(ep);
    return result;
}

TBareRelay::TBareRelay(size_t PairCount, std::string Record) : FRecord(std::move(Record)) {
    sockaddr_in addr;
    int listener = ListenLoopback(addr, SOMAXCONN);
    if (listener < 0) return;
    // Connects and accepts one connection at a time, so that the accepted socket is the other end
    // of the one just made. The listener's backlog lets the connect finish before the accept.
    auto connectOne = [&](int& mine, int& theirs) {
        mine = ConnectLoopback(addr);
        if (mine < 0) return false;
        theirs = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (theirs >= 0) NoDelay(theirs);
        return theirs >= 0;
    };
    for (size_t i = 0; i < PairCount; ++i) {
        TRelayPair p{-1, -1, 0, 0};
        int in = -1, out = -1;
        bool ok = connectOne(p.Sender, in) && connectOne(p.Receiver, out);
        FPairs.push_back(p);
        FIn.push_back(in);
        FOut.push_back(out);
        if (!ok) {
            close(listener); // the destructor closes what was opened
            return;
        }
        // A send blocked on a receiver that is no longer read comes back
        // now and then, so that the relay can be stopped.
        timeval wait{0, 100000};
        setsockopt(out, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    }
    close(listener);
    FReady = true;
    // Started last: Run reads FIn, FOut and FRecord without a lock, so they must not change from
    // here on.
    FThread = std::thread([this] { Run(); });
}

void TBareRelay::Run() {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < FIn.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, FIn[i], &ev);
    }
    std::vector<std::string> pending(FIn.size());
    char area[ReadArea];
    while (!FStop.load(std::memory_order_relaxed)) {
        epoll_event events[256];
        // Wakes at least every 50 ms, so that FStop is noticed on idle connections.
        int n = epoll_wait(ep, events, 256, 50);
        for (int k = 0; k < n; ++k) {
            size_t i = events[k].data.u64;
            ssize_t got = recv(FIn[i], area, sizeof area, 0);
            if (got <= 0) continue;
            pending[i].append(area, static_cast<size_t>(got));
            Frame(pending[i], [&](const uint8_t*, size_t) {
                // Blocking: the driver keeps reading its receivers.
                while (send(FOut[i], FRecord.data(), FRecord.size(), MSG_NOSIGNAL) < 0)
                    if ((errno != EAGAIN && errno != EINTR) || FStop.load()) return;
            });
        }
    }
    close(ep);
}

TBareRelay::~TBareRelay() {
    // The thread must be joined before the descriptors are closed, as it uses FIn and FOut until
    // it returns.
    FStop = true;
    if (FThread.joinable()) FThread.join();
    for (auto& p : FPairs) {
        if (p.Sender >= 0) close(p.Sender);
        if (p.Receiver >= 0) close(p.Receiver);
    }
    for (int fd : FIn)
        if (fd >= 0) close(fd);
    for (int fd : FOut)
        if (fd >= 0) close(fd);
}

} // namespace zorvel::load
