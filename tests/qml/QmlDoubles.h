#pragma once

#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>
#include <QStringList>

// A QML double of a service must not drift from the real class: every
// property and function it declares itself must exist on the real one.
inline QStringList membersMissingFrom(const QObject *double_, const QMetaObject &real)
{
    QStringList missing;
    const QMetaObject *meta = double_->metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const char *name = meta->property(i).name();
        if (real.indexOfProperty(name) < 0)
            missing << QString::fromLatin1(name);
    }
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QByteArray name = method.name();
        if (name.endsWith("Changed") && real.indexOfProperty(name.chopped(7).constData()) >= 0)
            continue; // a QML property's own notify signal
        bool found = false;
        for (int j = 0; j < real.methodCount() && !found; ++j)
            found = real.method(j).name() == name;
        if (!found)
            missing << QString::fromLatin1(name);
    }
    return missing;
}
