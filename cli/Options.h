// SPDX-License-Identifier: MIT
// The console client's command line: the client's settings and how it logs in.
// Secrets never come from here; the password arrives through the environment or standard input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zorvel/client/ICQClient.h"
#include "zorvel/protocol/Types.h"

namespace zorvel::cli {

struct TCliOptions {
    std::string Server = "login.icq.com";
    uint16_t Port = 5190;
    uint32_t UIN = 0;
    uint32_t Status = 0;
    uint8_t Timeout = 30;
    bool NoDirect = false;
    uint16_t DirectPort = 3000; // 0: any free port
    std::vector<std::string> Contacts; // decimal UINs
    std::string AwayMessage;           // UTF-8, as typed
    bool Plaintext = false;
    bool EightBit = false; // EightBitMessages
    TProxyType Proxy = P_NONE;
    std::string ProxyHost;
    uint16_t ProxyPort = 0;
    std::string ProxyUser;
    bool ProxyAuth = false;
    bool ProxyResolve = false;
    bool DumpPackets = false;
    TLoginMethod Login = lmAuto;
    bool AllowLegacyLogin = false;
    bool TLS = false;
    std::string TLSCAFile;
    std::string TLSPin; // SHA-256 of the server's certificate, hex

    bool Help = false;
    bool Version = false;
    bool Once = false; // run the commands of standard input after the login, then quit
};

// Reads argv[1..argc-1] into out. Returns "" or a one-line reason for refusing
// the command line; the reason never repeats an argument that is not an option's value.
std::string ParseOptions(int argc, const char* const* argv, TCliOptions& out);

// The text of --help.
std::string Usage();

} // namespace zorvel::cli
