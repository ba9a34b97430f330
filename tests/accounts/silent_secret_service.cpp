// A Secret Service that takes every call and never answers one: a keyring
// daemon that hangs. It owns "org.freedesktop.secrets" on the session bus
// given in DBUS_SESSION_BUS_ADDRESS and runs until it is killed.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

class SilentObject : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return QString(); }

    // Taken, kept and never answered: the caller waits out its own bound.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        m_held.append(message);
        return true;
    }

private:
    QList<QDBusMessage> m_held;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    SilentObject object;
    if (!bus.isConnected() || !bus.registerVirtualObject(u"/"_s, &object, QDBusConnection::SubPath)
        || !bus.registerService(u"org.freedesktop.secrets"_s)) {
        std::fprintf(stderr, "silent_secret_service: could not take the Secret Service's name\n");
        return 1;
    }
    return QCoreApplication::exec();
}
