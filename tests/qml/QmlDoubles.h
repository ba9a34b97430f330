#pragma once

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>
#include <QStringList>

// A double of a service must not drift from the real class: every property
// and function it declares itself must exist on the real one, a property the
// documents bind to must notify there too (under the same signal when the
// double names one), and a function must be callable there.
inline QStringList membersMissingFrom(const QObject *double_, const QMetaObject &real)
{
    QStringList missing;
    const QMetaObject *meta = double_->metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const char *name = property.name();
        const int index = real.indexOfProperty(name);
        if (index < 0) {
            missing << QString::fromLatin1(name);
            continue;
        }
        const QMetaProperty realProperty = real.property(index);
        if (!realProperty.hasNotifySignal() && !realProperty.isConstant()) {
            missing << QString::fromLatin1(name) + QStringLiteral(" (no change signal)");
            continue;
        }
        // QML declares "<name>Changed" for its own properties; a C++ double
        // names the real signal.
        const QByteArray signal = property.notifySignal().name();
        if (property.hasNotifySignal() && signal != QByteArray(name) + "Changed"
            && (!realProperty.hasNotifySignal() || realProperty.notifySignal().name() != signal))
            missing << QString::fromLatin1(name) + QStringLiteral(" (change signal ") + QString::fromLatin1(signal)
                    + u')';
    }
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QByteArray name = method.name();
        if (name.endsWith("Changed") && real.indexOfProperty(name.chopped(7).constData()) >= 0)
            continue; // a QML property's own notify signal
        bool found = false;
        for (int j = 0; j < real.methodCount() && !found; ++j) {
            const QMetaMethod candidate = real.method(j);
            found = candidate.name() == name && candidate.access() == QMetaMethod::Public
                && (candidate.methodType() == QMetaMethod::Signal) == (method.methodType() == QMetaMethod::Signal);
        }
        if (!found)
            missing << QString::fromLatin1(name);
    }
    return missing;
}
