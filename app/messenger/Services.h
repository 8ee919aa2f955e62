// SPDX-License-Identifier: MIT
// What the messenger's logic needs from the desktop, as the logic sees it:
// the remembered settings, the password in the desktop's secret store, the
// message history and the desktop's notifications. Nothing here knows Qt; the
// program gives the logic implementations over QSettings, QtKeychain, Qt SQL
// and D-Bus (app/messenger/services), the tests give it their own.
//
// Texts here are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorvel::app {

// The proxy a connection goes through.
enum class TMessengerProxy : uint8_t { None, Socks4, Socks5 };

// The user's own changes to the contact list: a contact added, renamed or
// removed here, applied over the list the server stores.
struct TLocalContact {
    uint32_t UIN = 0;
    std::string Name;     // empty: the server's name
    bool Removed = false;

    bool operator==(const TLocalContact&) const = default;
};

// Everything the messenger remembers between runs, apart from the password.
struct TMessengerSettings {
    uint32_t UIN = 0; // 0: no account set up yet
    std::string Nick;
    std::string Host = "login.icq.com";
    uint16_t Port = 5190;
    bool UseTLS = false;
    std::string LoginMethod;   // empty: the library's default; "challenge" or "legacy"
    std::string TLSCAFile;     // empty: the system's authorities
    std::string TLSPinnedSHA256; // empty: no pin
    TMessengerProxy ProxyType = TMessengerProxy::None;
    std::string ProxyHost;
    uint16_t ProxyPort = 0;
    std::string ProxyUser;
    bool ProxyResolve = false;
    std::string LegacyCodePage; // empty: the library's default
    bool StartHidden = false;
    bool RememberPassword = false;
    uint32_t Status = 0;       // the status chosen last (a library status value)
    std::string AwayMessage;
    std::vector<TLocalContact> LocalContacts;

    bool operator==(const TMessengerSettings&) const = default;
};

// The settings file. Load of a missing or unreadable file gives the defaults.
class TSettingsStore {
public:
    virtual ~TSettingsStore() = default;
    virtual TMessengerSettings Load() = 0;
    virtual void Save(const TMessengerSettings& Settings) = 0;
};

// The desktop's secret store. Every call answers through its callback, later
// or at once, on the thread that made it.
class TPasswordStore {
public:
    virtual ~TPasswordStore() = default;
    // False when there is no secret store; Why() then says why, for the user.
    virtual bool Available() const = 0;
    virtual std::string Why() const = 0;
    // Found false (and Password empty) when nothing is stored for UIN.
    virtual void Read(uint32_t UIN, std::function<void(bool Found, std::string Password)> Done) = 0;
    virtual void Write(uint32_t UIN, const std::string& Password, std::function<void(bool Ok)> Done) = 0;
    virtual void Remove(uint32_t UIN, std::function<void(bool Ok)> Done) = 0;
};

// How far a message got.
enum class TDelivery : uint8_t {
    Received,      // an incoming message
    Sending,       // sent, no answer yet
    Acknowledged,  // the server or the peer's client has it
    StoredOffline, // the server keeps it until the contact logs in
    Failed,        // not delivered; Reason says why
    TooLong,       // refused before sending
};

struct THistoryEntry {
    int64_t Id = 0;    // given by the store; grows with every Append
    uint32_t Peer = 0; // the other side's UIN
    bool Outgoing = false;
    int64_t TimeMs = 0; // milliseconds since 1970 (UTC)
    std::string Text;
    TDelivery State = TDelivery::Received;
    std::string Reason; // for Failed

    bool operator==(const THistoryEntry&) const = default;
};

// Every message in and out. Append and SetDelivery never wait for the disk.
// A store that cannot work (a damaged or locked file) says so once through
// Problem() and then keeps nothing; the program goes on without history.
class THistoryStore {
public:
    virtual ~THistoryStore() = default;
    // Keeps Entry (its Id ignored) and returns the Id it gets.
    virtual int64_t Append(const THistoryEntry& Entry) = 0;
    virtual void SetDelivery(int64_t Id, TDelivery State, const std::string& Reason) = 0;
    // Up to Count entries with Peer older than BeforeId (0: from the newest),
    // oldest first: the newest page first, then older ones as the user scrolls.
    virtual std::vector<THistoryEntry> Page(uint32_t Peer, int64_t BeforeId, int Count) = 0;
    // Up to Limit entries of any conversation whose text holds Text (any
    // case), newest first.
    virtual std::vector<THistoryEntry> Search(const std::string& Text, int Limit) = 0;
    virtual bool Available() const = 0;
    // Why the history is off, once; empty while it works.
    virtual std::string Problem() const = 0;
};

// The desktop's notifications.
class TNotifier {
public:
    virtual ~TNotifier() = default;
    virtual void Notify(const std::string& Title, const std::string& Body) = 0;
};

} // namespace zorvel::app
