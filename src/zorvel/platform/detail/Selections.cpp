// SPDX-License-Identifier: MIT
#include "zorvel/platform/detail/Selections.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zorvel::detail {

namespace {

constexpr uint64_t WakeKey = UINT64_MAX;

// Epoll's user data carries the descriptor and the generation of its
// selection, so an event for a closed descriptor whose number was reused by a
// new selection in the same wake-up is recognised as stale.
uint64_t PackKey(int fd, uint32_t gen) {
    return static_cast<uint64_t>(gen) << 32 | static_cast<uint32_t>(fd);
}

} // namespace

TSelections::TSelections(TSinkTable& sinks) : FSinks(sinks), FEpoll(epoll_create1(EPOLL_CLOEXEC)) {}

TSelections::~TSelections() {
    if (FEpoll >= 0) close(FEpoll);
}

void TSelections::WatchWake(int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = WakeKey;
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &ev);
}

uint32_t TSelections::Interest(const Selection& s) {
    if (s.Connecting) return EPOLLOUT;
    uint32_t e = s.WriteArmed ? uint32_t{EPOLLOUT} : 0u;
    if (!s.ReadClosed && (s.Mask & (FD_READ | FD_CLOSE | FD_ACCEPT))) e |= EPOLLIN | EPOLLRDHUP;
    return e;
}

// Brings epoll in line with what the selection still waits for. A selection
// that waits for nothing leaves epoll, since epoll would keep reporting a
// hang-up on it forever.
bool TSelections::Update(int fd, Selection& s) {
    uint32_t want = Interest(s);
    if (want == 0) {
        if (s.InEpoll) epoll_ctl(FEpoll, EPOLL_CTL_DEL, fd, nullptr);
        s.InEpoll = false;
        return true;
    }
    epoll_event ev{};
    ev.events = want;
    ev.data.u64 = PackKey(fd, s.Gen);
    // The descriptor may have been closed and reused behind our back, so try
    // the other operation when the first says the state differs.
    int op = s.InEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(FEpoll, op, fd, &ev) != 0) {
        if (errno != ENOENT && errno != EEXIST) return false;
        op = errno == ENOENT ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        if (epoll_ctl(FEpoll, op, fd, &ev) != 0) return false;
    }
    s.InEpoll = true;
    return true;
}

void TSelections::Link(int fd, Selection& s) {
    TSinkTable::Entry* e = FSinks.Find(s.Sink);
    s.PrevFd = -1;
    s.NextFd = e ? e->FirstFd : -1;
    if (!e) return;
    if (e->FirstFd != -1) FSelections[static_cast<size_t>(e->FirstFd)].PrevFd = fd;
    e->FirstFd = fd;
}

void TSelections::Unlink(int fd, Selection& s) {
    if (s.NextFd != -1) FSelections[static_cast<size_t>(s.NextFd)].PrevFd = s.PrevFd;
    if (s.PrevFd != -1) {
        FSelections[static_cast<size_t>(s.PrevFd)].NextFd = s.NextFd;
    } else if (TSinkTable::Entry* e = FSinks.Find(s.Sink); e && e->FirstFd == fd) {
        e->FirstFd = s.NextFd;
    }
    s.PrevFd = s.NextFd = -1;
}

TSelections::Selection* TSelections::At(int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= FSelections.size()) return nullptr;
    Selection& s = FSelections[static_cast<size_t>(fd)];
    return s.Used ? &s : nullptr;
}

TSelections::Selection* TSelections::Find(int fd, uint32_t gen) {
    Selection* s = At(fd);
    return s && s->Gen == gen ? s : nullptr;
}

// Ends a selection: out of epoll and off its sink's list.
void TSelections::Drop(int fd, Selection& s) {
    if (s.InEpoll) epoll_ctl(FEpoll, EPOLL_CTL_DEL, fd, nullptr);
    Unlink(fd, s);
    s.Used = false;
}

bool TSelections::Select(int fd, uint32_t mask, uint64_t sink, uint32_t code) {
    if (mask == 0) {
        Unselect(fd);
        return true;
    }
    bool connected = false;
    if (mask & FD_FRESH) {
        mask &= ~uint32_t{FD_FRESH};
    } else {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0) return false;
        if (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        connected = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
    }
    if (static_cast<size_t>(fd) >= FSelections.size())
        FSelections.resize(std::max<size_t>(static_cast<size_t>(fd) + 1, 2 * FSelections.size()));
    Selection& s = FSelections[static_cast<size_t>(fd)];
    const bool fresh = !s.Used;
    bool inEpoll = !fresh && s.InEpoll;
    if (!fresh && s.Sink != sink) Unlink(fd, s);
    const bool linked = !fresh && s.Sink == sink;
    const int prev = s.PrevFd, next = s.NextFd;
    s = Selection{};
    s.Sink = sink, s.Mask = mask, s.Code = code, s.Gen = FNextGen++, s.InEpoll = inEpoll;
    s.Used = true;
    if (linked) {
        s.PrevFd = prev, s.NextFd = next;
    } else {
        Link(fd, s);
    }
    s.Connecting = (mask & FD_CONNECT) && !connected;
    s.WriteArmed = (mask & FD_WRITE) && !s.Connecting;
    if (!Update(fd, s)) {
        Drop(fd, s);
        return false;
    }
    return true;
}

void TSelections::Unselect(int fd) {
    if (Selection* s = At(fd)) Drop(fd, *s);
}

void TSelections::UnselectClosing(int fd) {
    Selection* s = At(fd);
    if (!s) return;
    // The close takes the descriptor out of the epoll set: a later Select
    // of the same number adds it afresh.
    s->InEpoll = false;
    Drop(fd, *s);
}

void TSelections::ReenableWrite(int fd) {
    Selection* s = At(fd);
    if (!s || !(s->Mask & FD_WRITE)) return;
    s->WriteArmed = true;
    Update(fd, *s);
}

void TSelections::DropSink(TSinkTable::Entry& entry) {
    for (int fd = entry.FirstFd; fd != -1;) {
        Selection& sel = FSelections[static_cast<size_t>(fd)];
        if (sel.InEpoll) epoll_ctl(FEpoll, EPOLL_CTL_DEL, fd, nullptr);
        sel.Used = false;
        fd = sel.NextFd;
    }
    entry.FirstFd = -1;
}

// Turns one epoll report into socket notifications. Each handler may close,
// reselect or unselect the descriptor or destroy its sink, so the selection
// is looked up afresh after every delivery.
int TSelections::Dispatch(int fd, uint32_t gen, uint32_t ev) {
    int delivered = 0;
    Selection* s = Find(fd, gen);
    if (!s) return 0;
    auto send = [&](uint32_t event, uint32_t error) {
        TNotifyMsg m{s->Code, static_cast<uintptr_t>(fd),
                     static_cast<intptr_t>(event | (error & 0xFFFF) << 16)};
        if (FSinks.Deliver(s->Sink, m)) ++delivered;
        s = Find(fd, gen);
        return s != nullptr;
    };
    const uint32_t failed = EPOLLERR | EPOLLHUP;

    if (s->Connecting) {
        if (!(ev & (EPOLLOUT | failed))) return 0;
        // Writable with neither error nor hang-up is a finished connect: the
        // system has nothing more to tell.
        int err = 0;
        if (ev & failed) {
            socklen_t len = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err == 0) {
                sockaddr_storage peer{};
                socklen_t plen = sizeof peer;
                if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0)
                    err = ENOTCONN; // hung up without ever connecting
            }
        }
        s->Connecting = false;
        // The FD_WRITE that follows a connect is reported below at once, so
        // epoll is told only once, to wait for reading.
        const bool writeNow = err == 0 && (s->Mask & FD_WRITE) && (ev & EPOLLOUT);
        s->WriteArmed = err == 0 && (s->Mask & FD_WRITE) && !writeNow;
        s->ReadClosed = err != 0;
        Update(fd, *s);
        if (!send(FD_CONNECT, static_cast<uint32_t>(err))) return delivered;
        if (err != 0) return delivered;
        if (writeNow && !s->WriteArmed && !send(FD_WRITE, 0)) return delivered;
    }

    if (s->WriteArmed && (ev & (EPOLLOUT | failed))) {
        s->WriteArmed = false;
        Update(fd, *s);
        if (!send(FD_WRITE, 0)) return delivered;
    }

    if ((s->Mask & FD_ACCEPT) && (ev & EPOLLIN)) {
        if (!send(FD_ACCEPT, 0)) return delivered;
    }

    if (!s->ReadClosed && (s->Mask & (FD_READ | FD_CLOSE)) &&
        (ev & (EPOLLIN | EPOLLRDHUP | failed))) {
        // Only a hang-up or an error raises the question whether data is
        // still waiting before the end; a plain read needs no look.
        bool ended = false;
        if (ev & (EPOLLRDHUP | failed)) {
            int pending = 0;
            if (ioctl(fd, FIONREAD, &pending) != 0) pending = 0;
            ended = pending == 0;
        }
        if (!ended) {
            if (s->Mask & FD_READ) send(FD_READ, 0);
            return delivered;
        }
        s->ReadClosed = true;
        Update(fd, *s);
        if ((s->Mask & FD_READ) && !send(FD_READ, 0)) return delivered;
        if (s->Mask & FD_CLOSE) send(FD_CLOSE, 0);
        return delivered;
    }

    // A hang-up or error that nothing above consumed would be reported again
    // on every wait: stop watching instead of spinning.
    if (delivered == 0 && (ev & failed) && (s = Find(fd, gen))) {
        s->ReadClosed = true;
        s->WriteArmed = false;
        Update(fd, *s);
    }
    return delivered;
}

int TSelections::Wait(int waitMs, bool& woke) {
    int delivered = 0;
    epoll_event events[64];
    int n = epoll_wait(FEpoll, events, 64, waitMs);
    for (int i = 0; i < n; ++i) {
        uint64_t key = events[i].data.u64;
        if (key == WakeKey) {
            woke = true;
            continue;
        }
        delivered += Dispatch(static_cast<int>(key & 0xFFFFFFFF), static_cast<uint32_t>(key >> 32),
                              events[i].events);
    }
    return delivered;
}

} // namespace zorvel::detail
