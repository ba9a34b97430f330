/*
 * Runs Platform::Sha256 through Qt Test against known digests, against itself with input cut into
 * random pieces, and through its life cycle. The one-shot digest() is checked against fixed values
 * and also serves as the reference for update() and finish(). An object takes update() calls,
 * gives its digest through finish(), and then refuses work until reset() makes it usable again.
 * Each test builds its own object, so no hash state passes between tests.
 */
#include <QRandomGenerator>
#include <QTest>

#include "platform/Sha256.h"

using namespace Qt::StringLiterals;

class tst_Sha256 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void knownVectors_data();
    void knownVectors();
    void incrementalMatchesOneShot_data();
    void incrementalMatchesOneShot();
    void resetStartsOver();
    void finishedObjectRefusesMoreInput();
};

void tst_Sha256::knownVectors_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QByteArray()
                           << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_ba;
    QTest::newRow("abc") << "abc"_ba << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_ba;
    // These 56 bytes plus the 9 that SHA-256 padding needs at least (a marker byte and an 8-byte
    // length) make 65, so the padding spills into a second 64-byte block.
    QTest::newRow("448 bits") << "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"_ba
                              << "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"_ba;
    QTest::newRow("896 bits")
        << "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"_ba
        << "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"_ba;
    QTest::newRow("million a") << QByteArray(1000000, 'a')
                               << "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"_ba;
}

void tst_Sha256::knownVectors()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);

    QCOMPARE(Platform::Sha256::digest(input).toHex(), expected);

    Platform::Sha256 hash;
    QVERIFY(hash.isValid());
    QVERIFY(hash.update(input));
    const QByteArray digest = hash.finish();
    QCOMPARE(digest.size(), 32);
    QCOMPARE(digest.toHex(), expected);
    QCOMPARE(hash.errorCode(), 0UL);
    QCOMPARE(hash.failedStage(), nullptr);
}

void tst_Sha256::incrementalMatchesOneShot_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("seed");

    QTest::newRow("one block") << 64 << 1;
    QTest::newRow("odd size") << 1000003 << 2;
    QTest::newRow("several MiB") << 3 * 1048576 + 17 << 3;
}

void tst_Sha256::incrementalMatchesOneShot()
{
    QFETCH(int, size);
    QFETCH(int, seed);

    // The seed comes from the row, so data and piece lengths repeat on every run and a failing
    // split can be reproduced.
    QRandomGenerator random{quint32(seed)};
    QByteArray data(size, Qt::Uninitialized);
    for (char &byte : data)
        byte = char(random.bounded(256));

    Platform::Sha256 hash;
    qsizetype position = 0;
    // A piece may be empty; update() must accept that too, and position stays put until a later
    // draw moves it on.
    while (position < data.size()) {
        // Pieces of 0 to 70000 bytes, so that block boundaries fall everywhere.
        const qsizetype piece = qMin<qsizetype>(random.bounded(70001), data.size() - position);
        QVERIFY(hash.update(data.constData() + position, std::size_t(piece)));
        position += piece;
    }
    QCOMPARE(hash.finish(), Platform::Sha256::digest(data));
}

void tst_Sha256::resetStartsOver()
{
    Platform::Sha256 hash;
    QVERIFY(hash.update("something else"_ba));
    QVERIFY(hash.reset());
    QVERIFY(hash.update("abc"_ba));
    QCOMPARE(hash.finish().toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_ba);

    // Usable again after finish() and reset().
    QVERIFY(hash.reset());
    // Nothing was added after this reset(), so the empty-message digest is due; leftover input
    // would change it.
    QCOMPARE(hash.finish().toHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_ba);
}

void tst_Sha256::finishedObjectRefusesMoreInput()
{
    Platform::Sha256 hash;
    QVERIFY(hash.update("abc"_ba));
    // finish() uses the object up: a second call returns an empty array, not the old digest again.
    QVERIFY(!hash.finish().isEmpty());
    QVERIFY(!hash.isValid());
    QVERIFY(!hash.update("more"_ba));
    QVERIFY(hash.finish().isEmpty());
}

QTEST_GUILESS_MAIN(tst_Sha256)
#include "tst_sha256.moc"
