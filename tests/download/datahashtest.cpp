/*
 * Checks Payload::DataHash with QCryptographicHash as the reference. One test feeds generated data
 * in pieces of a given length, the other calls result() between two additions and then uses the
 * object again after reset().
 */
#include "download/datahash.h"
#include "tests/support/testregistry.h"

#include <QRandomGenerator>
#include <QtTest>

class DataHashTest : public QObject
{
    Q_OBJECT

private slots:
    // Same bytes as QCryptographicHash however the data is cut.
    void matchesQtHash_data()
    {
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("piece");

        const int sha1 = int(QCryptographicHash::Sha1);
        const int md5 = int(QCryptographicHash::Md5);
        // With size 0 the loop never calls addData(), so result() has to work on a hash without
        // data.
        QTest::newRow("sha1 empty") << sha1 << 0 << 1;
        // 142 pieces of 7 bytes and a last one of 6.
        QTest::newRow("sha1 small") << sha1 << 1000 << 7;
        QTest::newRow("sha1 one block") << sha1 << (1 << 20) << 32768;
        QTest::newRow("sha1 blocks and a rest") << sha1 << (11 << 20) + 12345 << 32768;
        QTest::newRow("sha1 odd pieces") << sha1 << (3 << 20) << 100003;
        QTest::newRow("md5 blocks and a rest") << md5 << (6 << 20) + 1 << 32768;
    }

    void matchesQtHash()
    {
        QFETCH(int, algorithm);
        QFETCH(int, size);
        QFETCH(int, piece);

        QByteArray data(size, Qt::Uninitialized);
        // Seeded with the size, so a row has the same bytes on each run.
        QRandomGenerator generator(size);
        for (char &c : data)
            c = char(generator.bounded(256));

        Payload::DataHash hash{QCryptographicHash::Algorithm(algorithm)};
        for (int at = 0; at < size; at += piece)
            hash.addData(data.constData() + at, qMin(piece, size - at));
        QCOMPARE(hash.result().toHex(),
                 QCryptographicHash::hash(data, QCryptographicHash::Algorithm(algorithm)).toHex());
    }

    void resultMidwayThenMoreData()
    {
        const QByteArray first(3 << 20, 'a');
        const QByteArray second((2 << 20) + 5, 'b');
        Payload::DataHash hash(QCryptographicHash::Sha1);
        hash.addData(first.constData(), first.size());
        QCOMPARE(hash.result(), QCryptographicHash::hash(first, QCryptographicHash::Sha1));
        // The result taken above must not close the hash: this data continues the first, and the
        // next digest covers both.
        hash.addData(second.constData(), second.size());
        QCOMPARE(hash.result(), QCryptographicHash::hash(first + second, QCryptographicHash::Sha1));

        hash.reset();
        hash.addData("abc", 3);
        QCOMPARE(hash.result().toHex(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
    }
};

AW_TEST_CLASS(DataHashTest)

#include "datahashtest.moc"
