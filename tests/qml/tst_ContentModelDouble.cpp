/*
 * Compares the moc data of two QObject classes, so that a property, signal or invokable of the
 * real model fails the test if its twin in the double is absent or has another type. Both tests
 * walk the real class's own members and look each one up by name or signature in the double.
 */
#include <QMetaMethod>
#include <QMetaProperty>
#include <QTest>

#include "content/ContentViewModel.h"
#include "qml/ContentModelDouble.h"

// The documents are tested against ContentModelDouble: it must offer what the
// real content view model offers, under the same names and types.
class ContentModelDoubleTest : public QObject
{
    Q_OBJECT

private slots:
    void propertiesMatch();
    void invokablesAndSignalsMatch();
};

void ContentModelDoubleTest::propertiesMatch()
{
    const QMetaObject &real = ContentViewModel::staticMetaObject;
    const QMetaObject &stand = ContentModelDouble::staticMetaObject;
    // The offsets leave out inherited properties. Equal counts catch an extra property in the
    // double, which the loop over the real ones cannot see.
    QCOMPARE(stand.propertyCount() - stand.propertyOffset(), real.propertyCount() - real.propertyOffset());
    for (int i = real.propertyOffset(); i < real.propertyCount(); ++i) {
        const QMetaProperty property = real.property(i);
        const int index = stand.indexOfProperty(property.name());
        QVERIFY2(index >= 0, property.name());
        const QMetaProperty other = stand.property(index);
        QCOMPARE(other.metaType(), property.metaType());
        QVERIFY2(other.hasNotifySignal() == property.hasNotifySignal(), property.name());
        if (property.hasNotifySignal())
            QCOMPARE(other.notifySignal().methodSignature(), property.notifySignal().methodSignature());
    }
}

void ContentModelDoubleTest::invokablesAndSignalsMatch()
{
    const QMetaObject &real = ContentViewModel::staticMetaObject;
    const QMetaObject &stand = ContentModelDouble::staticMetaObject;
    for (int i = real.methodOffset(); i < real.methodCount(); ++i) {
        const QMetaMethod method = real.method(i);
        if (method.methodType() != QMetaMethod::Signal && method.methodType() != QMetaMethod::Method)
            continue;
        if (method.access() != QMetaMethod::Public)
            continue;
        // The signature includes the parameter types, so an overload with other parameters counts
        // as absent.
        const int index = stand.indexOfMethod(method.methodSignature().constData());
        QVERIFY2(index >= 0, method.methodSignature().constData());
        QCOMPARE(stand.method(index).methodType(), method.methodType());
    }
}

// No model is ever constructed, only static meta-objects are read, so no GUI application is
// needed.
QTEST_GUILESS_MAIN(ContentModelDoubleTest)
#include "tst_ContentModelDouble.moc"
