// SPDX-License-Identifier: MIT
#include "FaultRelay.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>

#include "Loopback.h"

namespace zorvel::test {

// Passes TCP connections on to a target port on loopback and cuts, stalls or splits them by a
// plan. One thread in Run polls the sockets and calls Forward for those that are ready; Forward
// sends through Write and calls Cut when the byte limit is reached. A TPair is one connection with
// its own copy of the plan, touched by that thread alone, while the current plan and the records
// are shared with callers under FMutex. Closing marks a pair Done, and Run erases it only after
// going through all poll results, whose positions depend on the list.
struct TFaultRelay::TPair {
    int Index = 0;
    TPlan Plan;
    // Fd[ToServer] is the server's side, where bytes bound for it go;
    // Fd[ToClient] the client's.
    int Fd[2] = {-1, -1};
    size_t Count[2] = {0, 0};
    bool Ended[2] = {false, false}; // no more to read for this direction
    bool Stalled[2] = {false, false};
    bool Done = false;
    std::minstd_rand Rng;

    int From(TDir dir) const { return Fd[dir == ToServer ? ToClient : ToServer]; }
    int To(TDir dir) const { return Fd[dir]; }
    void Close(bool reset) {
        for (int& fd : Fd) {
            if (fd < 0) continue;
            if (reset) {
                linger l{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            close(fd);
            fd = -1;
        }
        Done = true;
    }
};

TFaultRelay::TFaultRelay() {
    FListen = ListenLoopback();
    FPort = FListen >= 0 ? BoundPort(FListen) : 0;
    if (pipe2(FWake, O_CLOEXEC) != 0) FWake[0] = FWake[1] = -1;
    FThread = std::thread([this] { Run(); });
}

TFaultRelay::~TFaultRelay() {
    // Wakes poll in Run. The descriptors are closed only after the join, since the thread uses
    // them until then.
    if (FWake[1] >= 0) (void)!write(FWake[1], "x", 1);
    FThread.join();
    for (int fd : {FListen, FWake[0], FWake[1]})
        if (fd >= 0) close(fd);
}

void TFaultRelay::SetPlan(const TPlan& plan) {
    std::lock_guard<std::mutex> lock(FMutex);
    FPlan = plan;
}

std::string TFaultRelay::Recorded(int conn, TDir dir) {
    std::lock_guard<std::mutex> lock(FMutex);
    // Connection 1 towards the client is record 2 * 1 + 1 = 3. A connection not yet accepted gives
    // an empty string.
    const size_t at = 2 * static_cast<size_t>(conn) + dir;
    return at < FRecords.size() ? FRecords[at] : std::string();
}

void TFaultRelay::Run() {
    std::vector<std::unique_ptr<TPair>> pairs;
    for (;;) {
        std::vector<pollfd> fds{{FWake[0], POLLIN, 0}, {FListen, POLLIN, 0}};
        // An ended direction is entered as -1, which poll skips; its socket would otherwise stay
        // readable and keep the loop spinning.
        for (const auto& p : pairs)
            for (TDir dir : {ToServer, ToClient})
                fds.push_back({p->Ended[dir] ? -1 : p->From(dir), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        // Slots 0 and 1 are the wake pipe and the listener, so pair 1 has slots 4 and 5. Done is
        // tested for each direction because the first may have closed the pair.
        for (size_t i = 0; i < pairs.size(); ++i)
            for (TDir dir : {ToServer, ToClient})
                if (!pairs[i]->Done && fds[2 + 2 * i + dir].revents) Forward(*pairs[i], dir);
        std::erase_if(pairs, [](const auto& p) { return p->Done; });

        if (fds[1].revents & POLLIN) {
            int client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            auto pair = std::make_unique<TPair>();
            pair->Fd[ToClient] = client;
            pair->Fd[ToServer] = ConnectLoopback(FTarget);
            {
                std::lock_guard<std::mutex> lock(FMutex);
                pair->Plan = FPlan;
                pair->Index = FAccepted;
                // Both records are made even when the plan keeps none, so that positions match
                // connection numbers. This comes before FAccepted grows, so whoever sees the new
                // count finds them there.
                FRecords.resize(FRecords.size() + 2);
            }
            // A seed taken from the connection number gives the same sequence of random draws in
            // every run.
            pair->Rng.seed(static_cast<unsigned>(pair->Index) + 1);
            ++FAccepted;
            if (pair->Fd[ToServer] < 0) {
                pair->Close(false);
                continue;
            }
            const int one = 1;
            // Without this, the kernel could join small pieces again before sending them.
            for (int fd : pair->Fd) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // A limit of 0 must act here, because Forward runs only once there is something to
            // read.
            if (pair->Plan.CutAfter == size_t{0}) Cut(*pair, pair->Plan.CutDir);
            if (!pair->Done) pairs.push_back(std::move(pair));
        }
    }
    for (const auto& p : pairs) p->Close(false);
}

bool TFaultRelay::Forward(TPair& pair, TDir dir) {
    char buf[65536];
    ssize_t n = recv(pair.From(dir), buf, sizeof buf, MSG_DONTWAIT);
    // Acknowledged at once: a sender that waits for the acknowledgement of
    // its last small write before the next (Nagle) would otherwise wait for
    // the delayed one, and every login step would take 40 ms.
    const int one = 1;
    setsockopt(pair.From(dir), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n < 0) {
        // A reset on one side is passed on as a reset of the other.
        pair.Close(true);
        return false;
    }
    if (n == 0) {
        // An orderly end is passed on as one, direction by direction.
        pair.Ended[dir] = true;
        shutdown(pair.To(dir), SHUT_WR);
        if (pair.Ended[ToServer] && pair.Ended[ToClient]) pair.Close(false);
        return !pair.Done;
    }
    // Stalled bytes are read and dropped, so the sender sees no full buffer and no error.
    if (pair.Stalled[dir]) return true;
    size_t len = static_cast<size_t>(n);
    const TPlan& plan = pair.Plan;
    const bool cutHere = plan.CutAfter && plan.CutDir == dir;
    // With CutAfter 10 and 8 bytes already through, a read of 5 passes 2 and drops 3. Count stays
    // at or below the limit, so the subtraction cannot wrap.
    if (cutHere) len = std::min(len, *plan.CutAfter - pair.Count[dir]);
    Write(pair, dir, buf, len);
    if (!pair.Done && cutHere && pair.Count[dir] == *plan.CutAfter) Cut(pair, dir);
    return !pair.Done;
}

void TFaultRelay::Cut(TPair& pair, TDir dir) {
    switch (pair.Plan.How) {
    case TCut::Close: pair.Close(false); break;
    case TCut::Reset: pair.Close(true); break;
    case TCut::Stall: pair.Stalled[dir] = true; break;
    }
}

void TFaultRelay::Write(TPair& pair, TDir dir, const char* data, size_t len) {
    if (pair.Plan.Record) {
        // Recorded before sending, so a test that has received bytes also finds them in the
        // record.
        std::lock_guard<std::mutex> lock(FMutex);
        FRecords[2 * static_cast<size_t>(pair.Index) + dir].append(data, len);
    }
    pair.Count[dir] += len;
    const size_t maxPiece = pair.Plan.MaxPiece;
    for (size_t off = 0; off < len;) {
        size_t piece = len - off;
        if (maxPiece != 0)
            piece = std::min(piece, std::uniform_int_distribution<size_t>(1, maxPiece)(pair.Rng));
        ssize_t w = send(pair.To(dir), data + off, piece, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            pair.Close(true);
            return;
        }
        off += static_cast<size_t>(w);
        // This sleeps in the relay's one thread, so the other connections wait too.
        if (maxPiece != 0 && pair.Plan.PauseMicros != 0) usleep(pair.Plan.PauseMicros);
    }
}

} // namespace zorvel::test
