// SPDX-License-Identifier: MIT
// What the test server's tests speak with: a blocking FLAP client on
// 127.0.0.1 and the server process with its account file and log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "TestServerProcess.h"
#include "zorvel/protocol/PacketBuf.h"

namespace zorvel::test {

struct TFlap {
    uint8_t Channel = 0;
    uint16_t Seq = 0;
    std::string Data;

    bool IsSnac(uint16_t family, uint16_t subtype) const;
    uint16_t Flags() const;
    uint32_t ReqID() const;
    // The SNAC data after its header, and after the optional prefix when
    // flag 0x8000 announces one.
    std::string Body() const;
};

// TLVs in order, from bytes that hold nothing else.
std::vector<std::pair<uint16_t, std::string>> ParseTLVs(const std::string& bytes);
// The value of the first TLV of that type (empty when there is none).
std::string TLVValue(const std::vector<std::pair<uint16_t, std::string>>& tlvs, uint16_t type);

class TRawClient {
public:
    ~TRawClient();
    bool Connect(uint16_t port);
    void Close();

    // Sends what a builder left in buf, or a packet made here with Seq.
    bool Send(const TPacketBuf& buf);
    bool SendFLAP(uint8_t channel, const std::string& data);
    bool SendSNAC(uint16_t family, uint16_t subtype, const std::string& body, uint32_t reqId = 0);
    bool SendRaw(const std::string& bytes);

    // The next packet; nullopt when the server closed or budgetMs passed.
    std::optional<TFlap> Read(int budgetMs = 5000);
    // Reads past other packets to the next SNAC(family, subtype).
    std::optional<TFlap> ReadSnac(uint16_t family, uint16_t subtype, int budgetMs = 5000);
    // True once the server has closed the connection (within the budget);
    // packets before the close are dropped.
    bool WaitClosed(int budgetMs = 5000);

    uint16_t Seq = 0x1234;

private:
    bool Fill(size_t need, int budgetMs);
    int FFd = -1;
    std::string FIn;
};

using TJson = nlohmann::json;

// zorvel-testserver on free ports, its log read as plain JSON.
class TServerProcess : public TTestServerProcess {
public:
    // The next log line (after those already taken) that pred accepts.
    std::optional<TJson> WaitLog(const std::function<bool(const TJson&)>& pred,
                                 int budgetMs = 5000) {
        return WaitLogAs(pred, budgetMs);
    }
    std::optional<TJson> WaitEvent(const std::string& name, int budgetMs = 5000);
    // A control command and its answer line.
    std::optional<TJson> Control(const std::string& command);
};

// Logs uin in through both roles, as the client does, up to client ready,
// and returns the connection to the main server (nullptr on failure).
// beforeReady sends what the client sends before it (contacts, status).
std::unique_ptr<TRawClient> LogIn(TServerProcess& server, uint32_t uin,
                                  const std::string& password,
                                  const std::function<void(TRawClient&)>& beforeReady = {});
using TTLVs = std::vector<std::pair<uint16_t, std::string>>;
// Connects c to the login server, answers its hello with the login request
// and returns the TLVs of the channel-4 reply.
std::optional<TTLVs> AskLoginServer(TServerProcess& server, TRawClient& c, uint32_t uin,
                                    const std::string& password);

} // namespace zorvel::test
