#include <QTest>
#include <QtEndian>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "diagnostics/SipHash128.h"

// Our SipHash-2-4 against OpenSSL's, with a 16-byte output, across the
// lengths around its 8-byte words.
class SipHashTest : public QObject
{
    Q_OBJECT

private:
    static QByteArray reference(const QByteArray &key, const QByteArray &message)
    {
        EVP_MAC *mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
        EVP_MAC_CTX *context = mac ? EVP_MAC_CTX_new(mac) : nullptr;
        size_t size = 16;
        const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_END};
        QByteArray output(16, '\0');
        size_t written = 0;
        const bool ok = context
            && EVP_MAC_init(context, reinterpret_cast<const unsigned char *>(key.constData()), size_t(key.size()),
                            parameters) == 1
            && EVP_MAC_update(context, reinterpret_cast<const unsigned char *>(message.constData()),
                              size_t(message.size())) == 1
            && EVP_MAC_final(context, reinterpret_cast<unsigned char *>(output.data()), &written, 16) == 1
            && written == 16;
        EVP_MAC_CTX_free(context);
        EVP_MAC_free(mac);
        return ok ? output : QByteArray();
    }

private slots:
    void matchesOpenSsl_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("length");
        QByteArray counting(16, '\0');
        for (int i = 0; i < 16; ++i)
            counting[i] = char(i);
        const QByteArray high(16, '\xf3');
        for (const int length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 150, 1000}) {
            QTest::addRow("counting key, %d bytes", length) << counting << length;
            QTest::addRow("high key, %d bytes", length) << high << length;
        }
    }

    void matchesOpenSsl()
    {
        QFETCH(QByteArray, key);
        QFETCH(int, length);
        QByteArray message(length, '\0');
        for (int i = 0; i < length; ++i)
            message[i] = char(i * 37 + 11);
        const QByteArray expected = reference(key, message);
        QCOMPARE(expected.size(), 16);

        const SipHash128::Key words{qFromLittleEndian<quint64>(key.constData()),
                                    qFromLittleEndian<quint64>(key.constData() + 8)};
        const SipHash128::Digest digest = SipHash128::hash(words, message.constData(), size_t(message.size()));
        QByteArray actual(16, '\0');
        qToLittleEndian(digest[0], actual.data());
        qToLittleEndian(digest[1], actual.data() + 8);
        QCOMPARE(actual.toHex(), expected.toHex());
    }

    void keysDiffer()
    {
        QVERIFY(SipHash128::randomKey() != SipHash128::randomKey());
    }
};

QTEST_GUILESS_MAIN(SipHashTest)
#include "tst_sip_hash.moc"
