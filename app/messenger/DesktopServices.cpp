// SPDX-License-Identifier: MIT
#include "DesktopServices.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>
#include <atomic>
#include <qt6keychain/keychain.h>

namespace zorvel::app {

namespace {

// Q and S convert between the library's UTF-8 and Qt's strings. The length is passed along, so a
// zero byte inside a text does not cut it short.
QString Q(const std::string& S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }
std::string S(const QString& Q) { return Q.toUtf8().toStdString(); }

QString UserFile(QStandardPaths::StandardLocation Where, const QString& Name) {
    // The generic folders are the XDG ones; the program's folder is "zorvel".
    QString base = QStandardPaths::writableLocation(Where);
    // Asking for a file's name already creates its folder, parents included; an existing folder is
    // no error. A failure is not reported here and shows only when the file is opened.
    QDir().mkpath(base + "/zorvel");
    return base + "/zorvel/" + Name;
}

// These names are what the settings file holds, and ProxyOf reads them back, so the two functions
// have to change together.
const char* ProxyName(TMessengerProxy P) {
    switch (P) {
    case TMessengerProxy::None: return "none";
    case TMessengerProxy::Socks4: return "socks4";
    case TMessengerProxy::Socks5: return "socks5";
    }
    return "none";
}

TMessengerProxy ProxyOf(const QString& Name) {
    if (Name == "socks4") return TMessengerProxy::Socks4;
    if (Name == "socks5") return TMessengerProxy::Socks5;
    // An unknown or misspelt name means no proxy.
    return TMessengerProxy::None;
}

// Part of the address of every stored password: under another name, the entries saved so far would
// no longer be found.
const QString KeychainService = QStringLiteral("zorvel");

} // namespace

// --- Settings -------------------------------------------------------------------

QString ConfigFile(const QString& Name) { return UserFile(QStandardPaths::GenericConfigLocation, Name); }
QString DataFile(const QString& Name) { return UserFile(QStandardPaths::GenericDataLocation, Name); }

TQtSettingsStore::TQtSettingsStore(QString Path)
    : FPath(Path.isEmpty() ? ConfigFile("messenger.ini") : Path) {}

TMessengerSettings TQtSettingsStore::Load() {
    QSettings f(FPath, QSettings::IniFormat);
    TMessengerSettings s;
    // A default-constructed copy supplies the fallback host and port, so those defaults are kept
    // in one place, the struct itself.
    const TMessengerSettings d;
    s.UIN = f.value("account/uin", 0u).toUInt();
    s.Nick = S(f.value("account/nick").toString());
    s.RememberPassword = f.value("account/remember_password", false).toBool();
    s.Host = S(f.value("connection/host", Q(d.Host)).toString());
    const uint port = f.value("connection/port", d.Port).toUInt();
    // The range is checked before narrowing: 0, or 70000, which would wrap to 4464, gives the
    // default port instead.
    s.Port = port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : d.Port;
    s.UseTLS = f.value("connection/tls", false).toBool();
    s.LoginMethod = S(f.value("connection/login_method").toString());
    s.TLSCAFile = S(f.value("connection/tls_ca_file").toString());
    s.TLSPinnedSHA256 = S(f.value("connection/tls_pinned_sha256").toString());
    s.LegacyCodePage = S(f.value("connection/legacy_code_page").toString());
    s.ProxyType = ProxyOf(f.value("proxy/type", "none").toString());
    s.ProxyHost = S(f.value("proxy/host").toString());
    s.ProxyPort = static_cast<uint16_t>(f.value("proxy/port", 0u).toUInt());
    s.ProxyUser = S(f.value("proxy/user").toString());
    s.ProxyResolve = f.value("proxy/resolve_remotely", false).toBool();
    s.StartHidden = f.value("messenger/start_hidden", false).toBool();
    s.Status = f.value("messenger/status", 0u).toUInt();
    s.AwayMessage = S(f.value("messenger/away_message").toString());
    const int n = f.beginReadArray("contacts");
    for (int i = 0; i < n; ++i) {
        f.setArrayIndex(i);
        TLocalContact c;
        c.UIN = f.value("uin", 0u).toUInt();
        c.Name = S(f.value("name").toString());
        c.Removed = f.value("removed", false).toBool();
        // A missing or unreadable number reads as 0, so such an entry is dropped rather than kept
        // as a contact without a UIN.
        if (c.UIN) s.LocalContacts.push_back(c);
    }
    f.endArray();
    return s;
}

// The keys have to match those in Load letter for letter; a key changed on one side only quietly
// reads as its default.
void TQtSettingsStore::Save(const TMessengerSettings& s) {
    QSettings f(FPath, QSettings::IniFormat);
    f.setValue("account/uin", s.UIN);
    f.setValue("account/nick", Q(s.Nick));
    f.setValue("account/remember_password", s.RememberPassword);
    f.setValue("connection/host", Q(s.Host));
    f.setValue("connection/port", s.Port);
    f.setValue("connection/tls", s.UseTLS);
    f.setValue("connection/login_method", Q(s.LoginMethod));
    f.setValue("connection/tls_ca_file", Q(s.TLSCAFile));
    f.setValue("connection/tls_pinned_sha256", Q(s.TLSPinnedSHA256));
    f.setValue("connection/legacy_code_page", Q(s.LegacyCodePage));
    f.setValue("proxy/type", ProxyName(s.ProxyType));
    f.setValue("proxy/host", Q(s.ProxyHost));
    f.setValue("proxy/port", s.ProxyPort);
    f.setValue("proxy/user", Q(s.ProxyUser));
    f.setValue("proxy/resolve_remotely", s.ProxyResolve);
    f.setValue("messenger/start_hidden", s.StartHidden);
    f.setValue("messenger/status", s.Status);
    f.setValue("messenger/away_message", Q(s.AwayMessage));
    // The old array goes first. When five contacts shrink to three, the keys of the fourth and
    // fifth would otherwise stay in the file.
    f.remove("contacts");
    f.beginWriteArray("contacts", static_cast<int>(s.LocalContacts.size()));
    for (int i = 0; i < static_cast<int>(s.LocalContacts.size()); ++i) {
        f.setArrayIndex(i);
        f.setValue("uin", s.LocalContacts[static_cast<size_t>(i)].UIN);
        f.setValue("name", Q(s.LocalContacts[static_cast<size_t>(i)].Name));
        f.setValue("removed", s.LocalContacts[static_cast<size_t>(i)].Removed);
    }
    f.endArray();
    f.sync();
}

// --- Password ---------------------------------------------------------------------

TKeychainPasswords::TKeychainPasswords() = default;

// Nothing is cached: each call asks the bus again, so a secret store that appears later is
// noticed.
bool TKeychainPasswords::Available() const { return Why().empty(); }

// An empty text means a store can be used; otherwise it is a translated sentence for the user. The
// tests go from the bus itself, to a running store, to one that could be started.
std::string TKeychainPasswords::Why() const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return S(QCoreApplication::translate("zorvel::app::TKeychainPasswords",
                                             "There is no desktop session bus, so no secret store."));
    QDBusConnectionInterface* i = bus.interface();
    const QString name = QStringLiteral("org.freedesktop.secrets");
    if (i && i->isServiceRegistered(name).value()) return {};
    QDBusReply<QStringList> activatable = bus.call(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames"));
    // A store that is not running yet but can be activated counts as present, since D-Bus starts
    // it on the first call to it.
    if (activatable.isValid() && activatable.value().contains(name)) return {};
    return S(QCoreApplication::translate("zorvel::app::TKeychainPasswords",
                                         "No secret store (Secret Service) runs on this desktop."));
}

// Returns at once; Done is called later, when the job finishes. With this object as the
// connection's context, Done is not called once the object is gone.
void TKeychainPasswords::Read(uint32_t UIN, std::function<void(bool, std::string)> Done) {
    auto* job = new QKeychain::ReadPasswordJob(KeychainService, this);
    // Without a secret store the job fails instead of keeping the password in plain text. Write
    // and Remove set the same.
    job->setInsecureFallback(false);
    // The UIN in decimal is the key in all three operations, so each account has one entry and a
    // later Write replaces it.
    job->setKey(QString::number(UIN));
    connect(job, &QKeychain::Job::finished, this, [Done](QKeychain::Job* j) {
        auto* r = static_cast<QKeychain::ReadPasswordJob*>(j);
        // Every error gives the same answer, false and an empty text; a password that was never
        // stored cannot be told from a store that refused.
        if (r->error() != QKeychain::NoError) Done(false, std::string());
        else Done(true, S(r->textData()));
    });
    job->start();
}

void TKeychainPasswords::Write(uint32_t UIN, const std::string& Password, std::function<void(bool)> Done) {
    auto* job = new QKeychain::WritePasswordJob(KeychainService, this);
    job->setInsecureFallback(false);
    job->setKey(QString::number(UIN));
    job->setTextData(Q(Password));
    connect(job, &QKeychain::Job::finished, this,
            [Done](QKeychain::Job* j) { Done(j->error() == QKeychain::NoError); });
    job->start();
}

void TKeychainPasswords::Remove(uint32_t UIN, std::function<void(bool)> Done) {
    auto* job = new QKeychain::DeletePasswordJob(KeychainService, this);
    job->setInsecureFallback(false);
    job->setKey(QString::number(UIN));
    connect(job, &QKeychain::Job::finished, this,
            [Done](QKeychain::Job* j) { Done(j->error() == QKeychain::NoError); });
    job->start();
}

// --- History ------------------------------------------------------------------------

namespace {
// Queued messages are written at once when this many wait, which bounds both the memory they take
// and the size of one transaction.
constexpr size_t FlushAt = 256;
// Qt looks connections up by name, so each history object needs its own: the first gets
// "zorvel-history-1", the second "zorvel-history-2".
std::atomic<int> Connections{0};
} // namespace

TSqliteHistory::TSqliteHistory(QString Path)
    : FPath(Path.isEmpty() ? DataFile("history.sqlite") : Path),
      FConnection(QStringLiteral("zorvel-history-%1").arg(++Connections)) {
    FFlush.setSingleShot(true);
    // A zero interval fires when control is back in the event loop, so all messages appended in
    // one go share one transaction instead of costing one each.
    FFlush.setInterval(0);
    connect(&FFlush, &QTimer::timeout, this, [this] { Flush(); });
}

void TSqliteHistory::Open() const {
    if (FOpened) return;
    // The file (and Qt's SQLite driver) only when the history is first
    // used: a window that starts does not wait for the disk.
    auto* self = const_cast<TSqliteHistory*>(this);
    // Set before the attempt, so a file that failed to open is not tried again on every call; from
    // then on FOk tells whether the history works.
    self->FOpened = true;
    self->OpenFile();
}

void TSqliteHistory::OpenFile() {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", FConnection);
    db.setDatabaseName(FPath);
    // Waits up to 200 ms for a lock held by another connection before the statement fails.
    db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=200");
    if (!db.open()) {
        Fail(db.lastError().text());
        return;
    }
    QSqlQuery q(db);
    // Run at every first use, on new and existing files alike; IF NOT EXISTS leaves an existing
    // table as it is. The index comes after the table it needs, and serves Page, which picks one
    // peer's rows in id order.
    const char* setup[] = {
        "PRAGMA journal_mode=WAL",
        "PRAGMA synchronous=NORMAL",
        "CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY, peer INTEGER NOT NULL, "
        "outgoing INTEGER NOT NULL, time INTEGER NOT NULL, text TEXT NOT NULL, state INTEGER NOT NULL, "
        "reason TEXT NOT NULL DEFAULT '')",
        "CREATE INDEX IF NOT EXISTS messages_peer ON messages (peer, id)",
    };
    for (const char* sql : setup)
        if (!q.exec(sql)) {
            Fail(q.lastError().text());
            return;
        }
    // Ids are handed out in memory, so Append can return one before its row is written. COALESCE
    // turns the NULL of an empty table into 0, making the first id 1; with 41 as the highest
    // stored id, the next is 42.
    if (!q.exec("SELECT COALESCE(MAX(id), 0) FROM messages") || !q.next()) {
        Fail(q.lastError().text());
        return;
    }
    FNextId = q.value(0).toLongLong() + 1;
    FOk = true;
}

TSqliteHistory::~TSqliteHistory() {
    // A history that was never used has no connection to close, and must not create the file on
    // the way out.
    if (!FOpened) return;
    // Rows still waiting for the timer would be lost without this.
    Flush();
    // The handle is a temporary that dies with this statement; removeDatabase expects that no copy
    // of the connection is left in use.
    QSqlDatabase::database(FConnection, false).close();
    QSqlDatabase::removeDatabase(FConnection);
}

bool TSqliteHistory::Available() const {
    Open();
    return FOk;
}

std::string TSqliteHistory::Problem() const {
    Open();
    return FProblem;
}

// Final for this object: Open does not try again, so the queues are dropped, and later calls to
// Append and SetDelivery return without queuing anything.
void TSqliteHistory::Fail(const QString& What) {
    FOk = false;
    FAppends.clear();
    FDeliveries.clear();
    FProblem = S(QCoreApplication::translate("zorvel::app::TSqliteHistory",
                                             "The history in %1 cannot be used (%2); messages are not kept.")
                     .arg(FPath, What));
}

// Returns the new message's id, to be passed to SetDelivery later, or 0 when the history cannot be
// used; real ids start at 1.
int64_t TSqliteHistory::Append(const THistoryEntry& Entry) {
    Open();
    if (!FOk) return 0;
    FAppends.push_back(Entry);
    // The id is set on the queued copy; whatever Id the caller's entry held is ignored.
    FAppends.back().Id = FNextId++;
    if (FAppends.size() >= FlushAt) Flush();
    else FFlush.start();
    // Taken from the counter because Flush may just have emptied FAppends.
    return FNextId - 1;
}

void TSqliteHistory::SetDelivery(int64_t Id, TDelivery State, const std::string& Reason) {
    Open();
    if (!FOk) return;
    // A message still in the queue is changed in place, so its INSERT already carries the new
    // state and no UPDATE is needed.
    for (THistoryEntry& e : FAppends)
        if (e.Id == Id) {
            e.State = State;
            e.Reason = Reason;
            return;
        }
    // Already written, so an UPDATE is queued. Several for one id are run in the order they came,
    // and the last one stays.
    FDeliveries.push_back({Id, {State, Reason}});
    FFlush.start();
}

void TSqliteHistory::Flush() {
    // Page and Search call this each time, so with nothing queued it returns before opening a
    // transaction.
    if (!FOk || (FAppends.empty() && FDeliveries.empty())) return;
    QSqlDatabase db = QSqlDatabase::database(FConnection, false);
    if (!db.transaction()) {
        Fail(db.lastError().text());
        return;
    }
    QSqlQuery ins(db);
    ins.prepare("INSERT INTO messages (id, peer, outgoing, time, text, state, reason) VALUES (?, ?, ?, ?, ?, ?, ?)");
    // Values are bound by position and have to follow the column list above. After exec the
    // binding starts again at the first placeholder, so one prepared statement serves all rows.
    for (const THistoryEntry& e : FAppends) {
        ins.addBindValue(QVariant::fromValue<qlonglong>(e.Id));
        ins.addBindValue(e.Peer);
        ins.addBindValue(e.Outgoing ? 1 : 0);
        ins.addBindValue(QVariant::fromValue<qlonglong>(e.TimeMs));
        ins.addBindValue(Q(e.Text));
        ins.addBindValue(static_cast<int>(e.State));
        ins.addBindValue(Q(e.Reason));
        if (!ins.exec()) {
            const QString why = ins.lastError().text();
            // One failed row undoes the whole batch, so the file holds either all of it or none.
            db.rollback();
            Fail(why);
            return;
        }
    }
    QSqlQuery upd(db);
    upd.prepare("UPDATE messages SET state = ?, reason = ? WHERE id = ?");
    // Updates run after the inserts, in the same transaction. An id with no row changes nothing
    // and is not an error.
    for (const auto& [id, d] : FDeliveries) {
        upd.addBindValue(static_cast<int>(d.first));
        upd.addBindValue(Q(d.second));
        upd.addBindValue(QVariant::fromValue<qlonglong>(id));
        if (!upd.exec()) {
            const QString why = upd.lastError().text();
            db.rollback();
            Fail(why);
            return;
        }
    }
    if (!db.commit()) {
        Fail(db.lastError().text());
        return;
    }
    // Emptied only after the commit has succeeded; on the failing paths Fail clears the queues.
    FAppends.clear();
    FDeliveries.clear();
}

// Reads columns by number, in the order Page selects them; a column added or moved there has to be
// followed here.
std::vector<THistoryEntry> TSqliteHistory::Rows(QSqlQuery& q) {
    std::vector<THistoryEntry> out;
    while (q.next()) {
        THistoryEntry e;
        e.Id = q.value(0).toLongLong();
        e.Peer = q.value(1).toUInt();
        e.Outgoing = q.value(2).toInt() != 0;
        e.TimeMs = q.value(3).toLongLong();
        e.Text = S(q.value(4).toString());
        e.State = static_cast<TDelivery>(q.value(5).toInt());
        e.Reason = S(q.value(6).toString());
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<THistoryEntry> TSqliteHistory::Page(uint32_t Peer, int64_t BeforeId, int Count) {
    Open();
    // Queued messages are written first, so the query sees them. FOk is tested afterwards because
    // this write may itself fail.
    Flush();
    if (!FOk) return {};
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    q.setForwardOnly(true);
    q.prepare("SELECT id, peer, outgoing, time, text, state, reason FROM messages "
              "WHERE peer = ? AND id < ? ORDER BY id DESC LIMIT ?");
    q.addBindValue(Peer);
    // A BeforeId of 0 or less asks for the newest page. To go further back, pass the lowest id
    // already shown.
    q.addBindValue(QVariant::fromValue<qlonglong>(BeforeId > 0 ? BeforeId : INT64_MAX));
    q.addBindValue(Count);
    if (!q.exec()) {
        Fail(q.lastError().text());
        return {};
    }
    std::vector<THistoryEntry> out = Rows(q);
    // Descending order lets LIMIT pick the rows nearest to BeforeId; the reversal puts them oldest
    // first. With ids 1 to 10, BeforeId 8 and Count 3, the query gives 7, 6, 5 and the caller gets
    // 5, 6, 7.
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<THistoryEntry> TSqliteHistory::Search(const std::string& Text, int Limit) {
    Open();
    Flush();
    if (!FOk) return {};
    // SQLite's LIKE folds ASCII only; the rows it offers are folded again
    // here, so that Cyrillic and the rest match in any case too.
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    // Rows are only stepped through forwards, so Qt need not cache the ones already passed, which
    // matters when the whole table is read.
    q.setForwardOnly(true);
    q.prepare("SELECT id, peer, outgoing, time, text, state, reason FROM messages ORDER BY id DESC");
    if (!q.exec()) {
        Fail(q.lastError().text());
        return {};
    }
    const QString needle = Q(Text);
    std::vector<THistoryEntry> out;
    // Reading runs from the newest message back and ends at Limit matches, so a rare word costs a
    // pass over the whole table. Matches come newest first, unlike those of Page.
    while (q.next() && static_cast<int>(out.size()) < Limit) {
        const QString text = q.value(4).toString();
        // An empty search text is contained in every message, so it gives the latest Limit
        // messages.
        if (!text.contains(needle, Qt::CaseInsensitive)) continue;
        THistoryEntry e;
        e.Id = q.value(0).toLongLong();
        e.Peer = q.value(1).toUInt();
        e.Outgoing = q.value(2).toInt() != 0;
        e.TimeMs = q.value(3).toLongLong();
        e.Text = S(text);
        e.State = static_cast<TDelivery>(q.value(5).toInt());
        e.Reason = S(q.value(6).toString());
        out.push_back(std::move(e));
    }
    return out;
}

// --- Notifications ------------------------------------------------------------------

void TDBusNotifier::Notify(const std::string& Title, const std::string& Body) {
    QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                    "/org/freedesktop/Notifications",
                                                    "org.freedesktop.Notifications", "Notify");
    QVariantMap hints;
    hints.insert("desktop-entry", QStringLiteral("zorvel"));
    hints.insert("category", QStringLiteral("im.received"));
    // The arguments follow the order and types of the Notify method: 0u, unsigned, replaces no
    // earlier notification, the empty list offers no actions, and -1 leaves the display time to
    // the desktop.
    m << QStringLiteral("Zorvel") << 0u << QStringLiteral("zorvel") << Q(Title) << Q(Body) << QStringList()
      << hints << -1;
    // Does not wait for an answer, so a slow or absent notification service cannot hold up the
    // window; the reply is dropped.
    QDBusConnection::sessionBus().asyncCall(m);
}

// --- One copy -----------------------------------------------------------------------

bool TOneCopies::Claim(const TOneCopyPlan& Plan, bool Multiple, const std::function<void()>& OnRaise) {
    // An empty account name means there is no account to claim, and only the shared name is tried.
    if (!Plan.AccountName.empty()) FAccount = std::make_unique<TOneCopy>(QString::fromStdString(Plan.AccountName));
    const bool same = FAccount && FAccount->AskRunningCopy();
    bool shared = false;
    // The shared name is left alone if the account's own copy has answered, or if several copies
    // are wanted.
    if (!same && !Multiple) {
        FShared = std::make_unique<TOneCopy>(QString::fromStdString(Plan.SharedName));
        shared = FShared->AskRunningCopy();
    }
    FStep = DecideOneCopy(Multiple, same, shared);
    // Leaves before any Listen call, so the running copy keeps its names.
    if (FStep == TOneCopyStep::RaiseAndQuit) return false;
    if (FAccount) FAccount->Listen(OnRaise);
    // The shared name is taken only for a plain Run; under any other step this copy answers for
    // its account alone.
    if (FStep == TOneCopyStep::Run && FShared) FShared->Listen(OnRaise);
    return true;
}

TOneCopy::TOneCopy(const QString& Name, QObject* Parent) : QObject(Parent), FName(Name), FServer(this) {}

// Asking is not a mere test: a copy that answers is told to raise its window at the same time.
// True means that a connection was made. Each wait is limited to a second, so a copy that hangs
// cannot block this one for good.
bool TOneCopy::AskRunningCopy() {
    QLocalSocket s;
    s.connectToServer(FName);
    if (!s.waitForConnected(1000)) return false;
    s.write("raise\n");
    s.waitForBytesWritten(1000);
    s.disconnectFromServer();
    return true;
}

bool TOneCopy::Listen(std::function<void()> OnRaise) {
    FOnRaise = std::move(OnRaise);
    // A copy that crashed leaves its socket file behind; nobody answered on
    // it (AskRunningCopy came first), so it goes.
    QLocalServer::removeServer(FName);
    // Only processes of the same user may connect.
    FServer.setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer.listen(FName)) return false;
    connect(&FServer, &QLocalServer::newConnection, this, [this] {
        // Takes all the connections waiting, as several may have queued up by the time this runs.
        while (QLocalSocket* s = FServer.nextPendingConnection()) {
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (s->readAll().startsWith("raise") && FOnRaise) FOnRaise();
            });
            // Each socket frees itself once the other side has hung up, so they do not pile up
            // while the program runs.
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    return true;
}

} // namespace zorvel::app
