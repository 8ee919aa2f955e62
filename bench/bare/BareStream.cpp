// SPDX-License-Identifier: MIT
// zorvel-bare-stream: the yardstick of zorvel-direct-stream. The same bytes
// on one loopback TCP connection, both ends on one epoll loop in one thread:
// records of a two-byte length and a body the size of a direct-connection
// text packet, each answered by a record the size of its acknowledgement;
// at most K records unanswered. Whatever one read brings is answered with
// one send, as a careful program would; nothing is scrambled or parsed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ProgramInfo.h"

namespace {

const char* const Usage =
    "usage: zorvel-bare-stream [--messages N] [--in-flight K] [--text-bytes B] [--timeout S]\n"
    "                          [--read-bytes R]\n"
    "       zorvel-bare-stream --help | -h | --version\n"
    "zorvel-direct-stream's bytes on a bare loopback connection; one JSON line.\n";

// A text packet's body: 29 bytes of head, the text with its length and zero.
size_t TextBody(size_t textBytes) {
    return 29 + 2 + textBytes + 1;
}
constexpr size_t AckBody = 40;

bool Number(const char* text, uint64_t max, uint64_t& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (*end || v > max || v == 0) return false;
    out = v;
    return true;
}

// One end: what it has to send and the start of a record that came cut.
struct TEnd {
    int Fd = -1;
    std::string Out;
    size_t OutPos = 0;
    size_t Partial = 0; // bytes of the record under way already read
    size_t Expected = 0;
};

// Counts the whole records in what arrived.
uint64_t Records(TEnd& e, const uint8_t* p, size_t n) {
    uint64_t count = 0;
    size_t pos = 0;
    while (pos < n) {
        if (e.Partial < 2) {
            if (e.Partial == 0)
                e.Expected = p[pos];
            else
                e.Expected |= size_t{p[pos]} << 8;
            ++e.Partial;
            ++pos;
            continue;
        }
        const size_t take = std::min(n - pos, e.Expected + 2 - e.Partial);
        e.Partial += take;
        pos += take;
        if (e.Partial == e.Expected + 2) {
            ++count;
            e.Partial = 0;
        }
    }
    return count;
}

void Append(std::string& out, size_t body, uint64_t times) {
    for (uint64_t k = 0; k < times; ++k) {
        out += static_cast<char>(body & 0xFF);
        out += static_cast<char>(body >> 8);
        out.append(body, '\x5A');
    }
}

// Sends what fits; the rest waits for write readiness.
bool Flush(int ep, TEnd& e, uint32_t id) {
    while (e.OutPos < e.Out.size()) {
        const ssize_t n =
            send(e.Fd, e.Out.data() + e.OutPos, e.Out.size() - e.OutPos, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN) return false;
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLOUT;
            ev.data.u32 = id;
            epoll_ctl(ep, EPOLL_CTL_MOD, e.Fd, &ev);
            return true;
        }
        e.OutPos += static_cast<size_t>(n);
    }
    e.Out.clear();
    e.OutPos = 0;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int status =
        zorvel::tools::AnswerStandardOptions(argc, argv, "zorvel-bare-stream", Usage);
    if (status >= 0) return status;
    uint64_t messages = 200000, inFlight = 64, textBytes = 1000, timeout = 60, readBytes = 65536;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* v = i + 1 < argc ? argv[++i] : nullptr;
        bool ok = true;
        if (arg == "--messages") {
            ok = Number(v, 100000000, messages);
        } else if (arg == "--in-flight") {
            ok = Number(v, 4096, inFlight);
        } else if (arg == "--text-bytes") {
            ok = Number(v, 7000, textBytes);
        } else if (arg == "--timeout") {
            ok = Number(v, 3600, timeout);
        } else if (arg == "--read-bytes") {
            // A smaller read shows what a read per notification of the
            // library's socket (1,023 bytes) costs on its own.
            ok = Number(v, 65536, readBytes);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fputs(Usage, stderr);
            std::fprintf(stderr, "zorvel-bare-stream: bad option %s\n", arg.c_str());
            return 2;
        }
    }

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    TEnd ends[2]; // 0 sends the texts, 1 answers them
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        (ends[0].Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0 ||
        connect(ends[0].Fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        (ends[1].Fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) < 0) {
        std::perror("zorvel-bare-stream: loopback connection");
        return 1;
    }
    close(listener);
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    for (uint32_t id = 0; id < 2; ++id) {
        int one = 1;
        setsockopt(ends[id].Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ioctl(ends[id].Fd, FIONBIO, &one); // connected blocking, used non-blocking
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = id;
        epoll_ctl(ep, EPOLL_CTL_ADD, ends[id].Fd, &ev);
    }

    const size_t body = TextBody(textBytes);
    uint64_t sent = 0, acked = 0;
    using TClock = std::chrono::steady_clock;
    const auto start = TClock::now();
    const auto deadline = start + std::chrono::seconds(timeout);
    const uint64_t first = std::min(messages, inFlight);
    Append(ends[0].Out, body, first);
    sent = first;
    bool ok = Flush(ep, ends[0], 0);
    static uint8_t area[65536];
    while (ok && acked < messages && TClock::now() < deadline) {
        epoll_event events[4];
        const int n = epoll_wait(ep, events, 4, 100);
        for (int k = 0; k < n && ok; ++k) {
            const uint32_t id = events[k].data.u32;
            TEnd& e = ends[id];
            if (events[k].events & EPOLLOUT) {
                ok = Flush(ep, e, id);
                if (ok && e.Out.empty()) {
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    ev.data.u32 = id;
                    epoll_ctl(ep, EPOLL_CTL_MOD, e.Fd, &ev);
                }
            }
            if (!(events[k].events & EPOLLIN)) continue;
            const ssize_t got = recv(e.Fd, area, readBytes, 0);
            if (got <= 0) {
                ok = got < 0 && errno == EAGAIN;
                continue;
            }
            const uint64_t records = Records(e, area, static_cast<size_t>(got));
            if (id == 1) {
                Append(e.Out, AckBody, records);
            } else {
                acked += records;
                const uint64_t more = std::min(records, messages - sent);
                Append(e.Out, body, more);
                sent += more;
            }
            if (e.OutPos == 0 && !e.Out.empty()) ok = Flush(ep, e, id);
        }
    }
    const double s = std::chrono::duration<double>(TClock::now() - start).count();
    std::printf("{\"messages\":%llu,\"acknowledged\":%llu,\"in_flight\":%llu,\"text_bytes\":%llu,"
                "\"read_bytes\":%llu,\"seconds\":%.4f,\"messages_per_s\":%.0f}\n",
                static_cast<unsigned long long>(messages), static_cast<unsigned long long>(acked),
                static_cast<unsigned long long>(inFlight),
                static_cast<unsigned long long>(textBytes),
                static_cast<unsigned long long>(readBytes), s,
                s > 0 ? static_cast<double>(acked) / s : 0.0);
    close(ep);
    close(ends[0].Fd);
    close(ends[1].Fd);
    return acked == messages ? 0 : 1;
}
