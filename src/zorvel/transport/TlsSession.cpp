// SPDX-License-Identifier: MIT
#include "zorvel/transport/TlsSession.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <map>
#include <mutex>
#include <utility>

#include "zorvel/transport/NetUtils.h"

namespace zorvel {

namespace {

// Contexts hold the loaded certificates; loading a store costs far more
// than a handshake, so each is made once per process and kept.
std::mutex GContextsLock;

// Lets the unique_ptr below release a context through OpenSSL, so each early return while one is
// being set up frees it.
struct TContextFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using TContextPtr = std::unique_ptr<SSL_CTX, TContextFree>;

// Keyed by CA file path, with the empty string standing for the system's store. Callers hold
// GContextsLock, since the map itself has no protection.
std::map<std::string, TContextPtr>& ClientContexts() {
    static std::map<std::string, TContextPtr> contexts;
    return contexts;
}

std::map<std::pair<std::string, std::string>, TContextPtr>& ServerContexts() {
    static std::map<std::pair<std::string, std::string>, TContextPtr> contexts;
    return contexts;
}

// The first error of OpenSSL's queue as text ("certificate verify failed"),
// the queue emptied.
std::string QueuedReason() {
    // ERR_get_error takes the oldest entry, usually the root cause; later ones are dropped below.
    unsigned long err = ERR_get_error();
    std::string reason;
    if (err != 0) {
        const char* text = ERR_reason_error_string(err);
        if (text) {
            reason = text;
        } else {
            // OpenSSL has no text for some codes, so the generic form with the code's number is
            // used instead.
            char buf[256];
            ERR_error_string_n(err, buf, sizeof buf);
            reason = buf;
        }
    }
    // SSL_get_error also looks at this queue, so an entry left behind could make a later, harmless
    // result look fatal.
    ERR_clear_error();
    return reason;
}

// Returns a borrowed pointer: the map owns the context, and callers must not free it. Only a fully
// loaded context is stored, so a failed load is tried again on the next call, while a file changed
// after a successful load is not read again.
SSL_CTX* ClientContext(const std::string& caFile, std::string& error) {
    std::lock_guard<std::mutex> lock(GContextsLock);
    auto it = ClientContexts().find(caFile);
    if (it != ClientContexts().end()) return it->second.get();
    ERR_clear_error();
    TContextPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        error = "TLS: cannot set up: " + QueuedReason();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    const bool loaded = caFile.empty()
                            ? SSL_CTX_set_default_verify_paths(ctx.get()) == 1
                            : SSL_CTX_load_verify_locations(ctx.get(), caFile.c_str(), nullptr) == 1;
    if (!loaded) {
        error = "TLS: cannot load the certificates of " + (caFile.empty() ? "the system" : caFile) +
                ": " + QueuedReason();
        return nullptr;
    }
    // Taken before the move below, which leaves ctx empty.
    SSL_CTX* raw = ctx.get();
    ClientContexts().emplace(caFile, std::move(ctx));
    return raw;
}

// Works as ClientContext does, but is keyed by both paths, so the same certificate with another
// key file gets its own context.
SSL_CTX* ServerContext(const std::string& certFile, const std::string& keyFile,
                       std::string& error) {
    std::lock_guard<std::mutex> lock(GContextsLock);
    auto key = std::make_pair(certFile, keyFile);
    auto it = ServerContexts().find(key);
    if (it != ServerContexts().end()) return it->second.get();
    ERR_clear_error();
    TContextPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) {
        error = "TLS: cannot set up: " + QueuedReason();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), certFile.c_str()) != 1) {
        error = "TLS: cannot load the certificate " + certFile + ": " + QueuedReason();
        return nullptr;
    }
    // The check that key and certificate belong together makes a mismatched pair fail here, with a
    // clear message, instead of in a later handshake.
    if (SSL_CTX_use_PrivateKey_file(ctx.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1) {
        error = "TLS: cannot use the key " + keyFile + ": " + QueuedReason();
        return nullptr;
    }
    SSL_CTX* raw = ctx.get();
    ServerContexts().emplace(std::move(key), std::move(ctx));
    return raw;
}

// A pinned certificate is its own proof: the chain and names are not asked.
int AcceptAnyChain(int, X509_STORE_CTX*) {
    return 1;
}

// The high half of each byte comes first: 0xA7 gives digits[10] and digits[7], so "A7". A 32-byte
// SHA-256 becomes 64 characters, the form NormalFingerprint produces.
std::string HexUpper(const unsigned char* p, size_t n) {
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

} // namespace

struct TTlsSession::TImpl {
    SSL* Ssl = nullptr;
    BIO* In = nullptr;  // from the network, owned by Ssl
    BIO* Out = nullptr; // to the network, owned by Ssl
    bool IsClient = false;
    std::string Pin;

    // SSL_free also frees the two BIOs once SSL_set_bio has handed them over, so freeing them here
    // would be a double free.
    ~TImpl() {
        if (Ssl) SSL_free(Ssl);
    }

    // A fresh SSL of ctx over two memory BIOs.
    bool Make(SSL_CTX* ctx) {
        Ssl = SSL_new(ctx);
        if (!Ssl) return false;
        In = BIO_new(BIO_s_mem());
        Out = BIO_new(BIO_s_mem());
        if (!In || !Out) {
            // Ssl does not own the BIOs yet, so they are freed by hand; BIO_free accepts null,
            // whichever of the two is missing. Ssl itself is left to the destructor.
            BIO_free(In);
            BIO_free(Out);
            In = Out = nullptr;
            return false;
        }
        // An empty input means "more to come", not the end of the stream.
        BIO_set_mem_eof_return(In, -1);
        SSL_set_bio(Ssl, In, Out);
        return true;
    }
};

TTlsSession::TTlsSession(std::unique_ptr<TImpl> Impl) : FImpl(std::move(Impl)) {}

TTlsSession::~TTlsSession() = default;

std::string TTlsSession::NormalFingerprint(const std::string& Text) {
    std::string out;
    for (char c : Text) {
        if (c == ':' || c == ' ' || c == '\t') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // 32 bytes make 64 digits. "ab:0F" becomes "AB0F", only 4 characters, and so yields an empty
    // string.
    return out.size() == 64 ? out : std::string();
}

std::unique_ptr<TTlsSession> TTlsSession::Client(const TTlsClientSettings& Settings,
                                                 std::string& Error) {
    std::string pin;
    if (!Settings.PinnedSHA256.empty()) {
        pin = NormalFingerprint(Settings.PinnedSHA256);
        // A malformed pin stops the session from being made; carrying on with an empty pin would
        // silently switch to the ordinary chain check.
        if (pin.empty()) {
            Error = "TLS: the pinned fingerprint is not a SHA-256 in hex";
            return nullptr;
        }
    }
    if (Settings.HostName.empty()) {
        Error = "TLS: no host name to check the certificate against";
        return nullptr;
    }
    SSL_CTX* ctx = ClientContext(Settings.CAFile, Error);
    if (!ctx) return nullptr;
    auto impl = std::make_unique<TImpl>();
    impl->IsClient = true;
    impl->Pin = pin;
    if (!impl->Make(ctx)) {
        Error = "TLS: cannot set up: " + QueuedReason();
        return nullptr;
    }
    SSL* ssl = impl->Ssl;
    if (!pin.empty()) {
        // The handshake is allowed to finish whatever the chain looks like; Step then compares the
        // fingerprint before it opens the session.
        SSL_set_verify(ssl, SSL_VERIFY_PEER, AcceptAnyChain);
    } else {
        // With no callback, OpenSSL's own verdict stands, and a bad chain or a wrong name fails
        // the handshake.
        SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        const bool address = IsDottedAddress(Settings.HostName);
        int ok = 0;
        // Addresses and names are matched against different entries of a certificate, so an
        // address given as a host name would not match its IP entry.
        if (address) {
            ok = X509_VERIFY_PARAM_set1_ip_asc(param, Settings.HostName.c_str());
        } else {
            // A wildcard must fill a whole label: "*.example.com" can match, "www*.example.com"
            // cannot.
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            ok = X509_VERIFY_PARAM_set1_host(param, Settings.HostName.c_str(), 0);
        }
        if (ok != 1) {
            Error = "TLS: cannot check the certificate against " + Settings.HostName;
            ERR_clear_error();
            return nullptr;
        }
    }
    // The server's name for a server that serves several (never an address).
    if (!IsDottedAddress(Settings.HostName))
        SSL_set_tlsext_host_name(ssl, Settings.HostName.c_str());
    SSL_set_connect_state(ssl);
    // The constructor is private, which rules out make_unique.
    std::unique_ptr<TTlsSession> session(new TTlsSession(std::move(impl)));
    // With no input yet, this leaves the hello in the output BIO and the state at Handshake; the
    // owner must call TakeOutput and send it.
    session->Step(); // the client's hello
    return session;
}

std::unique_ptr<TTlsSession> TTlsSession::Server(const std::string& CertFile,
                                                 const std::string& KeyFile, std::string& Error) {
    SSL_CTX* ctx = ServerContext(CertFile, KeyFile, Error);
    if (!ctx) return nullptr;
    auto impl = std::make_unique<TImpl>();
    if (!impl->Make(ctx)) {
        Error = "TLS: cannot set up: " + QueuedReason();
        return nullptr;
    }
    // No Step here: a server has nothing to say until Feed brings the client's hello.
    SSL_set_accept_state(impl->Ssl);
    return std::unique_ptr<TTlsSession>(new TTlsSession(std::move(impl)));
}

// Failed is final: Feed, ReadPlain and WritePlain all refuse from here on, and no method leaves
// this state.
void TTlsSession::Fail(const std::string& Why) {
    FState = TState::Failed;
    FError = Why;
}

// Advances the handshake as far as the bytes fed so far allow. Client calls it once and Feed after
// each arrival; outside Handshake it does nothing.
void TTlsSession::Step() {
    if (FState != TState::Handshake) return;
    ERR_clear_error();
    const int r = SSL_do_handshake(FImpl->Ssl);
    if (r == 1) {
        // Checked before the state becomes Open, so no plain byte passes in either direction with
        // a server whose certificate differs from the pin.
        if (!FImpl->Pin.empty() && PeerFingerprint() != FImpl->Pin) {
            Fail("TLS: the server's certificate is not the pinned one (its SHA-256 is " +
                 PeerFingerprint() + ")");
            return;
        }
        FState = TState::Open;
        return;
    }
    const int e = SSL_get_error(FImpl->Ssl, r);
    // The normal case between flights: the peer's next bytes have not arrived, and the next Feed
    // resumes from here.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return;
    std::string reason = QueuedReason();
    if (FImpl->IsClient) {
        const long verify = SSL_get_verify_result(FImpl->Ssl);
        if (verify != X509_V_OK) {
            Fail("TLS handshake failed: certificate verify failed: " +
                 std::string(X509_verify_cert_error_string(verify)));
            return;
        }
    }
    if (reason.empty()) reason = "the connection ended";
    Fail("TLS handshake failed: " + reason);
}

void TTlsSession::Feed(const void* Data, size_t Len) {
    if (FState == TState::Failed || FState == TState::Closed || Len == 0) return;
    // A memory BIO takes everything it is given.
    BIO_write(FImpl->In, Data, static_cast<int>(Len));
    // Once the session is Open this does nothing, and the bytes wait in the input BIO until
    // ReadPlain decrypts them.
    Step();
}

// One call yields data from at most one TLS record, so the owner should repeat it until it returns
// 0. As 0 also covers an orderly close and a failure, State() tells these apart.
size_t TTlsSession::ReadPlain(void* Out, size_t Cap) {
    if (FState != TState::Open || Cap == 0) return 0;
    ERR_clear_error();
    const int r = SSL_read(FImpl->Ssl, Out, static_cast<int>(Cap));
    if (r > 0) return static_cast<size_t>(r);
    const int e = SSL_get_error(FImpl->Ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
    // The peer's close_notify: an orderly end, so no error text is set.
    if (e == SSL_ERROR_ZERO_RETURN) {
        FState = TState::Closed;
        return 0;
    }
    std::string reason = QueuedReason();
    Fail("TLS: " + (reason.empty() ? std::string("the connection broke") : reason));
    return 0;
}

bool TTlsSession::WritePlain(const void* Data, size_t Len) {
    if (FState != TState::Open) return false;
    const auto* p = static_cast<const uint8_t*>(Data);
    // An empty write succeeds without reaching SSL_write. The encrypted bytes only gather in the
    // output BIO, so TakeOutput must follow.
    while (Len > 0) {
        ERR_clear_error();
        const int r = SSL_write(FImpl->Ssl, p, static_cast<int>(Len));
        if (r <= 0) {
            std::string reason = QueuedReason();
            Fail("TLS: " + (reason.empty() ? std::string("cannot send") : reason));
            return false;
        }
        p += r;
        Len -= static_cast<size_t>(r);
    }
    return true;
}

// The state is not asked, so an alert written by a failing handshake can still be fetched and
// sent.
bool TTlsSession::TakeOutput(std::string& Out) {
    const size_t pending = BIO_ctrl_pending(FImpl->Out);
    if (pending == 0) return false;
    const size_t at = Out.size();
    Out.resize(at + pending);
    const int n = BIO_read(FImpl->Out, Out.data() + at, static_cast<int>(pending));
    // Trims to what was really read. With 10 bytes in Out and 200 pending, Out grows to 210, is
    // filled from offset 10 and ends at 10 + n.
    Out.resize(at + (n > 0 ? static_cast<size_t>(n) : 0));
    return n > 0;
}

std::string TTlsSession::PeerFingerprint() const {
    // This call returns a reference of our own, hence the X509_free below.
    X509* cert = SSL_get1_peer_certificate(FImpl->Ssl);
    if (!cert) return {};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    std::string out;
    // If the digest fails, out stays empty, which can never equal a set pin, so Step rejects the
    // server.
    if (X509_digest(cert, EVP_sha256(), md, &n) == 1) out = HexUpper(md, n);
    X509_free(cert);
    return out;
}

std::string TTlsSession::Version() const {
    return SSL_get_version(FImpl->Ssl);
}

} // namespace zorvel
