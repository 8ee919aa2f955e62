// SPDX-License-Identifier: MIT
// What one login costs: the challenge against the channel-1 request, each
// with and without TLS, from Login to OnLogin against the test server's own
// code on the same loop over 127.0.0.1 (login server, redirection, main
// server, set-up). The baseline is a bare loopback round trip of 10 bytes.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Server.h"
#include "zorvel/client/ICQClient.h"
#include "zorvel/platform/EventLoop.h"

namespace zorvel {
namespace {

// A listener and a connected pair on 127.0.0.1, with Nagle's wait off.
struct TLoopbackPair {
    int A = -1, B = -1;
    TLoopbackPair() {
        int l = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(l, 1);
        ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
        A = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(A, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        B = ::accept(l, nullptr, nullptr);
        ::close(l);
        int one = 1;
        ::setsockopt(A, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(B, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~TLoopbackPair() {
        ::close(A);
        ::close(B);
    }
};

void BM_LoopbackRoundTrip(benchmark::State& state) {
    TLoopbackPair pair;
    char buf[10] = "ping-pong";
    for (auto _ : state) {
        ::send(pair.A, buf, sizeof buf, 0);
        ::recv(pair.B, buf, sizeof buf, MSG_WAITALL);
        ::send(pair.B, buf, sizeof buf, 0);
        ::recv(pair.A, buf, sizeof buf, MSG_WAITALL);
    }
}
BENCHMARK(BM_LoopbackRoundTrip);

// A throw-away certificate for 127.0.0.1, made once per run.
struct TCert {
    std::string Dir, Cert, Key;
    TCert() {
        char dir[] = "/tmp/zorvel-bench-XXXXXX";
        Dir = ::mkdtemp(dir) ? dir : "/tmp";
        Cert = Dir + "/cert.pem";
        Key = Dir + "/key.pem";
        const std::string cmd =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + Key +
            " -out " + Cert +
            " -days 1 -subj /CN=bench -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
        Ok = std::system(cmd.c_str()) == 0;
    }
    ~TCert() {
        std::remove(Cert.c_str());
        std::remove(Key.c_str());
        ::rmdir(Dir.c_str());
    }
    bool Ok = false;
};

const TCert& Cert() {
    static TCert cert;
    return cert;
}

// Arg 0: 0 the challenge, 1 the channel-1 request; arg 1: TLS.
void BM_Login(benchmark::State& state) {
    const bool legacy = state.range(0) != 0;
    const bool tls = state.range(1) != 0;
    if (tls && !Cert().Ok) {
        state.SkipWithError("openssl could not make a certificate");
        return;
    }
    TEventLoop loop;
    testserver::TServerOptions options;
    options.LoginPort = 0;
    options.MainPort = 0;
    if (tls) {
        options.TLSCert = Cert().Cert;
        options.TLSKey = Cert().Key;
    }
    testserver::TAccounts accounts;
    std::string error;
    accounts.AddOption("100001:secret1", error);
    testserver::TServer server(loop, options, std::move(accounts), nullptr);
    if (!server.Start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    TICQClient client(nullptr, loop);
    client.UIN = 100001;
    client.Password = "secret1";
    client.ICQServer = "127.0.0.1";
    client.ICQPort = server.LoginPort();
    client.DisableDirectConnections = true;
    client.LoginMethod = legacy ? lmLegacy : lmChallenge;
    client.UseTLS = tls;
    client.TLSCAFile = tls ? Cert().Cert : std::string();
    bool failed = false;
    client.OnConnectionFailed = [&](TObject*) { failed = true; };
    auto run = [&](auto done) {
        while (!done() && !failed) {
            loop.RunOnce(100);
            server.Reap();
        }
    };
    for (auto _ : state) {
        client.Login(0);
        run([&] { return client.LoggedIn(); });
        state.PauseTiming();
        failed = false;
        client.LogOff();
        failed = false;
        // Let the server see the close before the next login.
        for (int i = 0; i < 4; ++i) {
            loop.RunOnce(0);
            server.Reap();
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Login)
    ->ArgNames({"legacy", "tls"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zorvel
