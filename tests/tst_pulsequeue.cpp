// SPDX-License-Identifier: GPL-3.0-or-later
// The queue the stream asks a PulseAudio server for, through libpulse's
// environment variable: set for the stream's connection only, and never in
// place of the user's own.
#include "audio/pulsequeue.h"

#include <QtTest>

class TestPulseQueue : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { qunsetenv("PULSE_LATENCY_MSEC"); }
    void askedWhileOpening_data();
    void askedWhileOpening();
};

void TestPulseQueue::askedWhileOpening_data()
{
    QTest::addColumn<QByteArray>("users"); // null: not set
    QTest::addColumn<QByteArray>("whileOpen");
    QTest::addColumn<unsigned int>("frames");
    // 29 ms is 1278.9 frames, of which libpulse takes the whole ones.
    QTest::newRow("the program's") << QByteArray() << QByteArray("29") << 1278u;
    QTest::newRow("the user's") << QByteArray("50") << QByteArray("50") << 2205u;
    // libpulse ignores it: the library's three buffers stay.
    QTest::newRow("the user's, unreadable") << QByteArray("soon") << QByteArray("soon") << 1536u;
    QTest::newRow("the user's, zero") << QByteArray("0") << QByteArray("0") << 1536u;
}

void TestPulseQueue::askedWhileOpening()
{
    QFETCH(QByteArray, users);
    QFETCH(QByteArray, whileOpen);
    QFETCH(unsigned int, frames);
    if (!users.isNull())
        qputenv("PULSE_LATENCY_MSEC", users);
    {
        PulseQueue queue;
        QCOMPARE(qgetenv("PULSE_LATENCY_MSEC"), whileOpen);
    }
    // Afterwards as before: child processes (a recorder, pacat) and later
    // connections keep their own latency.
    QCOMPARE(qEnvironmentVariableIsSet("PULSE_LATENCY_MSEC"), !users.isNull());
    QCOMPARE(qgetenv("PULSE_LATENCY_MSEC"), users);
    QCOMPARE(PulseQueue::frames(), frames);
}

QTEST_GUILESS_MAIN(TestPulseQueue)
#include "tst_pulsequeue.moc"
