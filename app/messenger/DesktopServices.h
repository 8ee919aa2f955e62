// SPDX-License-Identifier: MIT
// The messenger's desktop services over Qt: the settings file (QSettings
// under the XDG configuration folder), the password in the Secret Service
// (QtKeychain), the history in SQLite under the XDG data folder, the desktop
// notifications over D-Bus, and the local socket that keeps one copy.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "OneCopy.h"
#include "Services.h"

namespace zorvel::app {

// Name's path in the XDG configuration or data folder's "zorvel" folder,
// which is made when missing.
QString ConfigFile(const QString& Name);
QString DataFile(const QString& Name);

// [account], [connection], [proxy] and [messenger] groups of
// $XDG_CONFIG_HOME/zorvel/messenger.ini. Nothing of the password is written.
class TQtSettingsStore : public TSettingsStore {
public:
    // Path: the file; empty for the user's own.
    explicit TQtSettingsStore(QString Path = {});
    TMessengerSettings Load() override;
    void Save(const TMessengerSettings& Settings) override;
    const QString& Path() const { return FPath; }

private:
    QString FPath;
};

// The Secret Service of the session bus, through QtKeychain; no plain-text
// fallback, ever. Available only while a secret store answers on the bus.
class TKeychainPasswords : public QObject, public TPasswordStore {
public:
    TKeychainPasswords();
    bool Available() const override;
    std::string Why() const override;
    void Read(uint32_t UIN, std::function<void(bool, std::string)> Done) override;
    void Write(uint32_t UIN, const std::string& Password, std::function<void(bool)> Done) override;
    void Remove(uint32_t UIN, std::function<void(bool)> Done) override;
};

// Messages in $XDG_DATA_HOME/zorvel/history.sqlite, opened when first used.
// Appends and delivery
// changes gather in memory and go to the file in one transaction when the
// window's loop is next idle (or at 256), so typing never waits for the disk;
// a page or a search writes what is gathered first.
class TSqliteHistory : public QObject, public THistoryStore {
public:
    // Path: the file; empty for the user's own.
    explicit TSqliteHistory(QString Path = {});
    ~TSqliteHistory() override;
    int64_t Append(const THistoryEntry& Entry) override;
    void SetDelivery(int64_t Id, TDelivery State, const std::string& Reason) override;
    std::vector<THistoryEntry> Page(uint32_t Peer, int64_t BeforeId, int Count) override;
    std::vector<THistoryEntry> Search(const std::string& Text, int Limit) override;
    bool Available() const override;
    std::string Problem() const override;
    // Writes what is gathered now.
    void Flush();
    const QString& Path() const { return FPath; }

private:
    void Open() const;
    void OpenFile();
    void Fail(const QString& What);
    std::vector<THistoryEntry> Rows(class QSqlQuery& Query);

    QString FPath;
    QString FConnection;
    bool FOpened = false;
    bool FOk = false;
    std::string FProblem;
    int64_t FNextId = 1;
    std::vector<THistoryEntry> FAppends;
    std::vector<std::pair<int64_t, std::pair<TDelivery, std::string>>> FDeliveries;
    QTimer FFlush;
};

// org.freedesktop.Notifications on the session bus; a call that fails is
// dropped (a desktop without notifications still has the tray and the hint).
class TDBusNotifier : public TNotifier {
public:
    void Notify(const std::string& Title, const std::string& Body) override;
};

// The one-copy socket: the first copy listens under the name; a later start
// connects, says "raise" and ends.
class TOneCopy : public QObject {
public:
    explicit TOneCopy(const QString& Name, QObject* Parent = nullptr);
    // Whether a copy answered and was asked to come to the front.
    bool AskRunningCopy();
    // Listens from now on; OnRaise runs for each later start.
    bool Listen(std::function<void()> OnRaise);

private:
    QString FName;
    QLocalServer FServer;
    std::function<void()> FOnRaise;
};

// The one-copy check of a start (DecideOneCopy over real sockets): asks the
// account's copy, then, unless Multiple, the first copy; a copy that answers
// comes to the front and Claim returns false, for this start to end.
// Otherwise this copy listens under the names the step gives it, and OnRaise
// runs for each later start that reaches one of them.
class TOneCopies {
public:
    bool Claim(const TOneCopyPlan& Plan, bool Multiple, const std::function<void()>& OnRaise);
    TOneCopyStep Step() const { return FStep; }

private:
    std::unique_ptr<TOneCopy> FAccount, FShared;
    TOneCopyStep FStep = TOneCopyStep::Run;
};

} // namespace zorvel::app
