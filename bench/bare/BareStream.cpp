// SPDX-License-Identifier: MIT
// zorvel-bare-stream: the yardstick of zorvel-direct-stream. The same bytes
// on one loopback TCP connection, both ends on one epoll loop in one thread:
// records of a two-byte length and a direct-connection text packet, each
// answered by its acknowledgement; at most K records unanswered. Each end
// does the peer protocol's work on them, written out here: the sender
// builds and scrambles each text, the receiver unscrambles it, checks it and
// answers with a scrambled acknowledgement of its sequence number, which the
// sender unscrambles and checks in turn. Whatever one read brings is
// answered with one send, as a careful program would. --plain moves the same
// bytes with none of that work.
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
    "                          [--read-bytes R] [--plain]\n"
    "       zorvel-bare-stream --help | -h | --version\n"
    "zorvel-direct-stream's bytes on a bare loopback connection; one JSON line.\n";

// A text packet's body: 27 bytes of head, two zero bytes, the text with
// its length and zero.
constexpr size_t HeadBytes = 27;
size_t TextBody(size_t textBytes) {
    return HeadBytes + 2 + 2 + textBytes + 1;
}
constexpr size_t AckBody = 40;
constexpr uint16_t SubMessage = 0x07EE, SubAck = 0x07DA;

// The peer protocol's scrambling values.
constexpr uint32_t KeyMultiplier = 0x67657268;
constexpr uint32_t OffsetMin = 10, OffsetLimit = 255, TableBound = 220, ByteMask = 0xFF;
const char CheckText[] =
    "As part of this software beta version Mirabilis is granting a limited access to the ICQ network, servers, directories, listings, information and databases (\"ICQ Services and Information\"). The ICQ Service and Information may databases (\"ICQ Services and Information\"). The ICQ Service and Information may";
static_assert(sizeof CheckText - 1 == 304);

uint32_t Word(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void PutWord(uint8_t* p, uint32_t w) {
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(w >> 16);
    p[3] = static_cast<uint8_t>(w >> 24);
}
uint32_t Table(uint32_t k) {
    return static_cast<uint8_t>(CheckText[k & 0xFF]);
}

// The words at byte offsets below a quarter of the length are masked.
void Mask(uint8_t* p, uint32_t n, uint32_t key, uint32_t from) {
    for (uint32_t i = from; i < (n + 3) / 4; i += 4) PutWord(p + i, Word(p + i) ^ (Table(i) + key));
}

uint32_t Random16() {
    static uint32_t state = 0x2545F491;
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state % 65535;
}

uint32_t KeyOfClear(const uint8_t* p) {
    return uint32_t{p[4]} << 24 | uint32_t{p[6]} << 16 | uint32_t{p[4]} << 8 | p[6];
}

// A version 8 body: the command byte stays clear.
void Scramble(uint8_t* body, size_t len) {
    uint8_t* p = body + 1;
    const auto n = static_cast<uint32_t>(len - 1);
    const uint32_t m = OffsetMin + Random16() % ((n < OffsetLimit ? n : OffsetLimit) - OffsetMin);
    const uint32_t b1 = p[m] ^ ByteMask;
    const uint32_t x = Random16() % TableBound;
    const uint32_t b2 = Table(x) ^ ByteMask;
    const uint32_t w = (m << 24 | b1 << 16 | x << 8 | b2) ^ KeyOfClear(p);
    Mask(p, n, n * KeyMultiplier + w, 0);
    PutWord(p, w);
}

bool Unscramble(uint8_t* body, size_t len) {
    uint8_t* p = body + 1;
    const auto n = static_cast<uint32_t>(len - 1);
    const uint32_t w = Word(p);
    Mask(p, n, n * KeyMultiplier + w, 4);
    const uint32_t c = w ^ KeyOfClear(p);
    const uint32_t m = c >> 24, b1 = c >> 16 & 0xFF, x = c >> 8 & 0xFF, b2 = c & 0xFF;
    return m >= OffsetMin && m < n && b1 == (p[m] ^ ByteMask) &&
           (x >= TableBound || b2 == (Table(x) ^ ByteMask));
}

uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A message packet's head (command 2, room for the check word, the
// subcommand, 14, the sequence number, twelve zeros, the type, the status).
uint8_t* PutHead(uint8_t* b, uint16_t sub, uint16_t seq) {
    std::memset(b, 0, HeadBytes);
    b[0] = 0x02;
    b[5] = static_cast<uint8_t>(sub);
    b[6] = static_cast<uint8_t>(sub >> 8);
    b[7] = 14;
    b[9] = static_cast<uint8_t>(seq);
    b[10] = static_cast<uint8_t>(seq >> 8);
    b[23] = 1; // a plain message
    return b + HeadBytes;
}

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
    std::string Cut; // a record that began in an earlier read, prefix included
};

// What each end makes of the records that arrive.
struct TWork {
    bool Plain = false;
    size_t TextBody = 0;
    std::string Text;
    uint16_t Seq = 0;
    uint64_t Bad = 0; // records that failed their check
};

// Appends a text record, built and scrambled as the peer protocol has it.
void AppendText(TWork& w, std::string& out) {
    const size_t at = out.size();
    out.resize(at + 2 + w.TextBody, '\x5A');
    auto* r = reinterpret_cast<uint8_t*>(out.data() + at);
    r[0] = static_cast<uint8_t>(w.TextBody);
    r[1] = static_cast<uint8_t>(w.TextBody >> 8);
    if (w.Plain) return;
    w.Seq = static_cast<uint16_t>(w.Seq + 1 == 0 ? 1 : w.Seq + 1);
    uint8_t* q = PutHead(r + 2, SubMessage, w.Seq);
    *q++ = 0;
    *q++ = 0;
    const size_t zlen = w.Text.size() + 1;
    *q++ = static_cast<uint8_t>(zlen);
    *q++ = static_cast<uint8_t>(zlen >> 8);
    std::memcpy(q, w.Text.data(), w.Text.size());
    q[w.Text.size()] = 0;
    Scramble(r + 2, w.TextBody);
}

// Appends the acknowledgement of the text with sequence number seq.
void AppendAck(const TWork& w, std::string& out, uint16_t seq) {
    const size_t at = out.size();
    out.resize(at + 2 + AckBody, '\x5A');
    auto* r = reinterpret_cast<uint8_t*>(out.data() + at);
    r[0] = static_cast<uint8_t>(AckBody);
    r[1] = 0;
    if (w.Plain) return;
    uint8_t* q = PutHead(r + 2, SubAck, seq);
    static const uint8_t tail[] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(q, tail, sizeof tail);
    Scramble(r + 2, AckBody);
}

// One whole record's body. The receiver (id 1) answers a text with its
// acknowledgement; the sender counts an acknowledgement. True when it counts.
bool Take(TWork& w, uint32_t id, uint8_t* body, size_t len, std::string& out) {
    if (w.Plain) {
        if (id == 1) AppendAck(w, out, 0);
        return true;
    }
    if (len <= OffsetMin + 1 || body[0] != 0x02 || !Unscramble(body, len)) {
        ++w.Bad;
        return false;
    }
    const uint16_t sub = Read16(body + 5);
    if (id == 1) {
        if (sub != SubMessage) return false;
        AppendAck(w, out, Read16(body + 9));
        return true;
    }
    return sub == SubAck;
}

// The records in what one read brought: those that lie whole in it are
// worked on where they lie, one cut by the read's end waits in Cut.
uint64_t Records(TWork& w, uint32_t id, TEnd& e, uint8_t* p, size_t n) {
    uint64_t count = 0;
    size_t pos = 0;
    while (pos < n) {
        if (!e.Cut.empty() || n - pos < 2 || n - pos < size_t{2} + Read16(p + pos)) {
            if (e.Cut.size() < 2) {
                e.Cut += static_cast<char>(p[pos++]);
                continue;
            }
            const size_t want = 2 + Read16(reinterpret_cast<const uint8_t*>(e.Cut.data()));
            const size_t take = std::min(n - pos, want - e.Cut.size());
            e.Cut.append(reinterpret_cast<const char*>(p + pos), take);
            pos += take;
            if (e.Cut.size() < want) break;
            auto* body = reinterpret_cast<uint8_t*>(e.Cut.data()) + 2;
            count += Take(w, id, body, want - 2, e.Out) ? 1 : 0;
            e.Cut.clear();
            continue;
        }
        const size_t len = Read16(p + pos);
        count += Take(w, id, p + pos + 2, len, e.Out) ? 1 : 0;
        pos += 2 + len;
    }
    return count;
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
    TWork work;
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
        } else if (arg == "--plain") {
            // The bytes alone: what the connection costs without the work.
            work.Plain = true;
            if (v) --i; // takes no value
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

    work.TextBody = TextBody(textBytes);
    work.Text.assign(textBytes, 'x');
    uint64_t sent = 0, acked = 0;
    using TClock = std::chrono::steady_clock;
    const auto start = TClock::now();
    const auto deadline = start + std::chrono::seconds(timeout);
    const uint64_t first = std::min(messages, inFlight);
    for (uint64_t k = 0; k < first; ++k) AppendText(work, ends[0].Out);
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
            const uint64_t records = Records(work, id, e, area, static_cast<size_t>(got));
            if (id == 0) {
                acked += records;
                const uint64_t more = std::min(records, messages - sent);
                for (uint64_t k = 0; k < more; ++k) AppendText(work, e.Out);
                sent += more;
            }
            if (e.OutPos == 0 && !e.Out.empty()) ok = Flush(ep, e, id);
        }
    }
    const double s = std::chrono::duration<double>(TClock::now() - start).count();
    std::printf("{\"messages\":%llu,\"acknowledged\":%llu,\"in_flight\":%llu,\"text_bytes\":%llu,"
                "\"read_bytes\":%llu,\"scrambled\":%s,\"bad\":%llu,\"seconds\":%.4f,"
                "\"messages_per_s\":%.0f}\n",
                static_cast<unsigned long long>(messages), static_cast<unsigned long long>(acked),
                static_cast<unsigned long long>(inFlight),
                static_cast<unsigned long long>(textBytes),
                static_cast<unsigned long long>(readBytes), work.Plain ? "false" : "true",
                static_cast<unsigned long long>(work.Bad), s,
                s > 0 ? static_cast<double>(acked) / s : 0.0);
    close(ep);
    close(ends[0].Fd);
    close(ends[1].Fd);
    return acked == messages ? 0 : 1;
}
