// SPDX-License-Identifier: MIT
/// @file
/// One TLS connection's state (OpenSSL), with the network on one side and the
/// plain bytes on the other; it never touches a socket itself.
///
/// The owner feeds it what arrived from the network and sends what it gives
/// back, so reads and writes stay non-blocking on the owner's event loop, and
/// whatever reads the plain side sees exactly the bytes that were written on
/// the other end. Client sessions check the server's certificate; server
/// sessions (the test server) present one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zorvel/platform/Export.h"

namespace zorvel {

/// How a client checks the server it dialled.
struct TTlsClientSettings {
    /// The name (or dotted address) dialled: the certificate must be valid for it.
    std::string HostName;
    /// PEM certificates that may sign the server's; empty: the system's store.
    std::string CAFile;
    /// The SHA-256 of the server certificate (DER) in hex, colons and case
    /// free. When set, that certificate is the only one accepted, whoever
    /// signed it and whatever names it carries.
    std::string PinnedSHA256;
};

/// One TLS connection in memory (see the file); made by Client or Server.
class ZORVEL_API TTlsSession {
public:
    /// A client session: the handshake starts at once (Output holds the
    /// hello). Null, with Error saying why, when the settings cannot be used
    /// (a CA file that does not load, a pin that is not 32 bytes of hex).
    static std::unique_ptr<TTlsSession> Client(const TTlsClientSettings& Settings,
                                               std::string& Error);
    /// A server session presenting the certificate chain and key of these
    /// PEM files (loaded once per pair and kept for the process).
    static std::unique_ptr<TTlsSession> Server(const std::string& CertFile,
                                               const std::string& KeyFile, std::string& Error);
    ~TTlsSession(); ///< Frees the session; nothing is sent.
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    /// Where the session stands.
    enum class TState : uint8_t {
        Handshake,  ///< still negotiating: nothing plain goes either way
        Open,       ///< plain bytes flow
        Closed,     ///< the peer ended TLS in order (close_notify)
        Failed,     ///< a fatal error; Error() says why
    };

    /// Takes bytes that arrived from the network. Afterwards State() may have
    /// moved on, Output() may hold an answer and ReadPlain plain bytes.
    void Feed(const void* Data, size_t Len);
    /// Plain bytes received, at most Cap; 0 when none are waiting.
    size_t ReadPlain(void* Out, size_t Cap);
    /// Encrypts plain bytes for sending (only while Open); false when the
    /// session failed.
    bool WritePlain(const void* Data, size_t Len);
    /// Moves what must be sent to the network into Out (appending); false
    /// when there is nothing.
    bool TakeOutput(std::string& Out);

    /// Where the session stands now.
    TState State() const { return FState; }
    /// OpenSSL's reason for the failure, as a line of text.
    const std::string& Error() const { return FError; }
    /// The SHA-256 of the peer's certificate in upper-case hex without
    /// separators; empty before the handshake or without a certificate.
    std::string PeerFingerprint() const;
    /// The protocol version agreed, such as "TLSv1.3".
    std::string Version() const;

    /// The fingerprint form TLSPinnedSHA256 is compared in: colons and white
    /// space dropped, upper case; empty when Text is not 32 bytes of hex.
    static std::string NormalFingerprint(const std::string& Text);

private:
    struct TImpl;
    explicit TTlsSession(std::unique_ptr<TImpl> Impl);
    void Step();
    void Fail(const std::string& Why);

    std::unique_ptr<TImpl> FImpl;
    TState FState = TState::Handshake;
    std::string FError;
};

} // namespace zorvel
