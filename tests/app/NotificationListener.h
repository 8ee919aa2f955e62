// SPDX-License-Identifier: MIT
// A desktop notification server of the tests' own: it owns
// org.freedesktop.Notifications on the (private) session bus, over a
// connection of its own, and keeps every notification it is sent.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class TNotificationListener : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct TShown {
        QString App, Summary, Body;
    };

    TNotificationListener() : FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "listener")) {}
    ~TNotificationListener() override {
        FBus.unregisterService("org.freedesktop.Notifications");
        QDBusConnection::disconnectFromBus("listener");
    }

    bool Start() {
        return FBus.isConnected() &&
               FBus.registerObject("/org/freedesktop/Notifications", this, QDBusConnection::ExportAllSlots) &&
               FBus.registerService("org.freedesktop.Notifications");
    }

    QList<TShown> Shown;

public slots:
    uint Notify(const QString& App, uint /*Replaces*/, const QString& /*Icon*/, const QString& Summary,
                const QString& Body, const QStringList& /*Actions*/, const QVariantMap& /*Hints*/,
                int /*Timeout*/) {
        Shown.append({App, Summary, Body});
        return static_cast<uint>(Shown.size());
    }
    QStringList GetCapabilities() { return {"body"}; }
    QString GetServerInformation(QString& Vendor, QString& Version, QString& ProtocolVersion) {
        Vendor = "zorvel tests";
        Version = "1";
        ProtocolVersion = "1.2";
        return "listener";
    }
    void CloseNotification(uint) {}

private:
    QDBusConnection FBus;
};
