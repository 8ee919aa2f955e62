// SPDX-License-Identifier: MIT
// Certificates made for a test with OpenSSL's API: a throw-away authority and
// server certificates it signs (or that sign themselves), good, expired or for
// another name, written as PEM files into a folder of the test's own.
#pragma once

#include <string>
#include <vector>

namespace zorvel::test {

struct TCertFiles {
    std::string CertFile; // PEM, the certificate alone
    std::string KeyFile;  // PEM, its key
    std::string SHA256;   // the certificate's fingerprint, upper-case hex
};

struct TCertRequest {
    std::vector<std::string> IPs;   // subjectAltName addresses, e.g. "127.0.0.1"
    std::vector<std::string> Names; // subjectAltName DNS names
    long ValidFromSeconds = -3600;  // relative to now
    long ValidToSeconds = 86400;
    bool SelfSigned = false; // else signed by the authority
};

class TTestPKI {
public:
    // Makes the folder and the authority (CAFile).
    TTestPKI();
    ~TTestPKI(); // removes every file it made
    TTestPKI(const TTestPKI&) = delete;
    TTestPKI& operator=(const TTestPKI&) = delete;

    TCertFiles Issue(const std::string& Name, const TCertRequest& Request);

    std::string Dir;
    std::string CAFile;

private:
    struct TImpl;
    TImpl* FImpl;
    std::vector<std::string> FFiles;
};

} // namespace zorvel::test
