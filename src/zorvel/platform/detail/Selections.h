// SPDX-License-Identifier: MIT
// Descriptor selections on epoll, turned into the asynchronous-select
// notifications that TEventLoop documents.
#pragma once

#include <cstdint>
#include <vector>

#include "zorvel/platform/detail/SinkTable.h"

namespace zorvel::detail {

class TSelections {
public:
    explicit TSelections(TSinkTable& sinks);
    ~TSelections();
    TSelections(const TSelections&) = delete;
    TSelections& operator=(const TSelections&) = delete;

    // The epoll descriptor: readable when a wait would return at once.
    int Fd() const { return FEpoll; }
    // Watches the loop's wake-up descriptor; Wait reports it apart.
    void WatchWake(int fd);

    bool Select(int fd, uint32_t mask, uint64_t sink, uint32_t code);
    void Unselect(int fd);
    // Unselect for a descriptor that is closed right after: no epoll_ctl.
    void UnselectClosing(int fd);
    void ReenableWrite(int fd);
    // Ends every selection of a sink being destroyed.
    void DropSink(TSinkTable::Entry& entry);

    // One epoll_wait of at most waitMs, its reports delivered; woke is set
    // when the wake-up descriptor was among them. Returns the notifications
    // delivered.
    int Wait(int waitMs, bool& woke);

private:
    // 32 bytes: one per descriptor number up to the highest selected, so
    // the mask (every FD_ bit fits 16) shares a word with the flags.
    struct Selection {
        uint64_t Sink;
        uint32_t Mask : 16;
        uint32_t Connecting : 1; // FD_CONNECT still owed
        uint32_t WriteArmed : 1; // one FD_WRITE owed once writable
        uint32_t ReadClosed : 1; // FD_CLOSE delivered (or the socket is dead): no more reads
        uint32_t InEpoll : 1;
        uint32_t Used : 1;
        uint32_t Code;
        uint32_t Gen;
        // The other selections of the same sink, by descriptor (-1: none).
        int PrevFd;
        int NextFd;
    };
    static_assert(sizeof(Selection) == 32);

    static uint32_t Interest(const Selection& s);
    bool Update(int fd, Selection& s);
    void Link(int fd, Selection& s);
    void Unlink(int fd, Selection& s);
    Selection* At(int fd);
    Selection* Find(int fd, uint32_t gen);
    void Drop(int fd, Selection& s);
    int Dispatch(int fd, uint32_t gen, uint32_t ev);

    TSinkTable& FSinks;
    int FEpoll;
    // By descriptor number: descriptors are small and dense.
    std::vector<Selection> FSelections;
    uint32_t FNextGen = 1;
};

} // namespace zorvel::detail
