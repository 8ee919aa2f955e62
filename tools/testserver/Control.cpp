// SPDX-License-Identifier: MIT
#include "Control.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <sstream>

#include "MainRole.h"
#include "Server.h"
#include "zorvel/transport/NetUtils.h"

namespace zorvel::testserver {

namespace {

// Takes the next word off rest and reads it as a hex number of at most max. On failure value keeps
// what it held: with max 0xFF, "ff" stores 255 while "100" returns false.
bool HexField(std::string& rest, uint32_t max, uint32_t& value) {
    uint64_t v = 0;
    if (!ParseHexNumber(NextWord(rest), v) || v > max) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

} // namespace

TControl::TControl(TServer& server, int fd)
    : FServer(server), FSink(server.Loop(), [this](const TNotifyMsg& m) { Notify(m); }), FFd(fd) {}

bool TControl::Start() {
    return FServer.Loop().Select(FFd, FD_READ | FD_CLOSE, FSink, SocketNotify);
}

void TControl::Notify(const TNotifyMsg& msg) {
    if (msg.Code != SocketNotify || SelectEvent(msg.LParam) != FD_READ) return;
    char chunk[8192];
    // One read per notification, so a command may arrive in pieces. FBuf keeps an unfinished line
    // until a later read brings its newline.
    ssize_t n = ::read(FFd, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        // The input ended: the server goes on without a control channel.
        FServer.Loop().Unselect(FFd);
        return;
    }
    FBuf.append(chunk, static_cast<size_t>(n));
    size_t nl;
    // Runs every complete line in arrival order. Each is cut out of FBuf before Execute sees it,
    // so the buffer holds only input not yet handled.
    while ((nl = FBuf.find('\n')) != std::string::npos) {
        std::string line = FBuf.substr(0, nl);
        FBuf.erase(0, nl + 1);
        // The start of this line was already thrown away, so what stands before the newline is
        // only its tail and must not run as a command. The one refusal is given here, and the next
        // line is read normally.
        if (FOverlong) {
            FOverlong = false;
            Reply("", false, "line too long");
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Execute(line);
    }
    // Only a line without its newline is left here. Dropping it bounds the memory an endless line
    // can take. The flag stays set while more pieces come and are dropped in turn, until the
    // newline ends the line.
    if (FBuf.size() > MaxLine) {
        FBuf.clear();
        FOverlong = true;
    }
}

void TControl::Reply(const std::string& command, bool ok, const std::string& error) {
    TJson fields = {{"command", command}, {"ok", ok}};
    if (!ok) fields["error"] = error;
    FServer.Log().Event("control", fields);
}

void TControl::Execute(const std::string& line) {
    std::string rest = line;
    std::string command = NextWord(rest);
    // Blank lines and # comments get no answer on the log.
    if (command.empty() || command[0] == '#') return;
    TMainRole& main = FServer.Main();

    if (command == "quit") {
        // Answered before OnQuit, so the reply is already in the log when the owner begins to
        // stop.
        Reply(command, true);
        if (OnQuit) OnQuit();
        return;
    }
    if (command == "who") {
        FServer.Log().Event("who", {{"online", main.Online()}});
        return;
    }
    if (command == "advance") {
        uint64_t ms = 0;
        // The limit is 2^40 milliseconds, about 34 years in one step.
        if (!ParseDecimal(NextWord(rest), ms) || ms > 1ull << 40)
            return Reply(command, false, "usage: advance MILLISECONDS");
        if (!FServer.Advance(ms)) return Reply(command, false, "the clock is not manual");
        return Reply(command, true);
    }
    if (command == "offline") {
        uint32_t to = 0, from = 0;
        if (!ParseUIN(NextWord(rest), to) || !ParseUIN(NextWord(rest), from))
            return Reply(command, false, "usage: offline TO FROM TEXT");
        TOfflineMsg msg;
        msg.From = from;
        msg.Sent = std::time(nullptr);
        // The text is whatever is left once both UINs are taken off, so it may contain spaces.
        msg.Text = rest;
        if (!FServer.Offline().Add(to, msg)) return Reply(command, false, "the box is full");
        return Reply(command, true);
    }
    // Checked before the UIN is read, so a mistyped command is reported as such and not as a bad
    // UIN. Below this only snac, flap and kick remain.
    if (command != "snac" && command != "flap" && command != "kick")
        return Reply(command, false, "unknown command");

    uint32_t uin = 0;
    if (!ParseUIN(NextWord(rest), uin)) return Reply(command, false, "bad UIN");
    TSession* s = main.Session(uin);
    if (!s) return Reply(command, false, "not logged in");

    if (command == "kick") {
        s->Conn->Close("kicked");
        return Reply(command, true);
    }
    uint32_t family = 0, subtype = 0, flags = 0, channel = 0;
    // The || chain reads the fields in the order they are typed and stops at the first bad one,
    // before anything is sent.
    if (command == "snac" && (!HexField(rest, 0xFFFF, family) || !HexField(rest, 0xFFFF, subtype) ||
                              !HexField(rest, 0xFFFF, flags)))
        return Reply(command, false, "usage: snac UIN FAMILY SUBTYPE FLAGS HEXBODY");
    if (command == "flap" && !HexField(rest, 0xFF, channel))
        return Reply(command, false, "usage: flap UIN CHANNEL HEXDATA");
    std::string bytes;
    if (!ParseHex(rest, bytes)) return Reply(command, false, "bad hex");
    // A SNAC's 10-byte header counts towards the FLAP data length, so its body may have at most
    // 65525 bytes, while flap may fill all 65535.
    if (bytes.size() + (command == "snac" ? 10 : 0) > TConnection::MaxFLAPData)
        return Reply(command, false, "longer than a packet can be");
    if (command == "snac")
        s->Conn->SendSNAC(static_cast<uint16_t>(family), static_cast<uint16_t>(subtype),
                          static_cast<uint16_t>(flags), 0, bytes);
    else
        s->Conn->SendFLAP(static_cast<uint8_t>(channel), bytes);
    Reply(command, true);
}

} // namespace zorvel::testserver
