// Which attempts share a record of the login throttle: sources by address (IPv6 by its /64),
// logins by name, and how failures in flight and successes count.
#include "VelaClock.h"
#include "VelaLoginThrottle.h"
#include "VelaTestMain.h"

// Each test drives a throttle of its own through begin(), which returns the seconds to wait or 0
// to go ahead, and ends an admitted attempt with failed() or succeeded(). Qt Test calls init()
// before every test function and data row, so time starts afresh each time. The throttles read
// m_clock, which hands out m_now, so a test moves time by changing m_now and never sleeps.
class TestVelaLoginThrottle : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void sourcesSharingARecord_data();
    void sourcesSharingARecord();
    void failuresInFlightHoldUpFurtherAttempts();
    void recordsEndWithTheWindow();

private:
    VelaClock m_clock;
    QDateTime m_now;
};

void TestVelaLoginThrottle::init()
{
    m_now = QDateTime::currentDateTimeUtc();
    // The lambda reads m_now at each call, so a later change to it reaches throttles already built
    // on m_clock.
    m_clock.set([this] { return m_now; });
}

void TestVelaLoginThrottle::sourcesSharingARecord_data()
{
    QTest::addColumn<QString>("guesser");
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("heldUp");

    // Both addresses begin with the groups 2001:db8:1:2, which are the 64 bits that count; the
    // next row differs in the fourth group.
    QTest::newRow("IPv6, same /64") << "2001:db8:1:2::1"
                                    << "2001:db8:1:2:ffff:ffff:ffff:fffe" << true;
    QTest::newRow("IPv6, the next /64") << "2001:db8:1:2::1"
                                        << "2001:db8:1:3::1" << false;
    QTest::newRow("IPv4 and the same mapped into IPv6") << "192.0.2.7"
                                                        << "::ffff:192.0.2.7" << true;
    QTest::newRow("IPv4, the neighbour") << "192.0.2.7"
                                         << "192.0.2.8" << false;
}

// Guesses at many logins from one source hold up every login from that source.
void TestVelaLoginThrottle::sourcesSharingARecord()
{
    QFETCH(QString, guesser);
    QFETCH(QString, other);
    QFETCH(bool, heldUp);
    VelaLoginThrottle throttle(m_clock);
    // Each name fails only once, so the source's record alone can reach freeFailures.
    for (int login = 0; login < VelaLoginThrottle::freeFailures; ++login) {
        const QString name = "login " + QString::number(login);
        QCOMPARE(throttle.begin(QHostAddress(guesser), name), 0);
        throttle.failed(QHostAddress(guesser), name);
    }
    QCOMPARE(throttle.retryAfter(QHostAddress(other)) > 0, heldUp);
    QCOMPARE(throttle.begin(QHostAddress(other), "someone else") > 0, heldUp);
}

void TestVelaLoginThrottle::failuresInFlightHoldUpFurtherAttempts()
{
    VelaLoginThrottle throttle(m_clock);
    const QHostAddress address("192.0.2.1");
    for (int attempt = 0; attempt < VelaLoginThrottle::freeFailures; ++attempt)
        QCOMPARE(throttle.begin(address, "alice"), 0);
    QCOMPARE(throttle.begin(address, "alice"), 1);
    // This address has no attempts yet, so the wait can only come from the record of "alice".
    QCOMPARE(throttle.begin(QHostAddress("192.0.2.2"), "alice"), 1);
    QCOMPARE(throttle.retryAfter(address), 1);
    // One of them turns out right: the others still count until they end.
    throttle.succeeded(address, "alice");
    // The success freed one place and this attempt takes it, so freeFailures attempts are in
    // flight again, as many as the loop below ends.
    QCOMPARE(throttle.begin(address, "alice"), 0);
    for (int attempt = 0; attempt < VelaLoginThrottle::freeFailures; ++attempt)
        throttle.failed(address, "alice");
    QCOMPARE(throttle.begin(address, "alice"), 1);
    m_now = m_now.addSecs(1);
    QCOMPARE(throttle.begin(address, "alice"), 0);
    throttle.failed(address, "alice");
    // The failure after the first wait raises the wait from 1 second to 2.
    QCOMPARE(throttle.retryAfter(address), 2);
}

void TestVelaLoginThrottle::recordsEndWithTheWindow()
{
    VelaLoginThrottle throttle(m_clock);
    const QHostAddress address("192.0.2.1");
    for (int attempt = 0; attempt < VelaLoginThrottle::freeFailures - 1; ++attempt) {
        QCOMPARE(throttle.begin(address, "alice"), 0);
        throttle.failed(address, "alice");
    }
    // Had the first round still counted, one more failure would reach freeFailures and the second
    // round would be held up.
    m_now = m_now.addSecs(VelaLoginThrottle::windowSeconds + 1);
    for (int attempt = 0; attempt < VelaLoginThrottle::freeFailures - 1; ++attempt) {
        QCOMPARE(throttle.begin(address, "alice"), 0);
        throttle.failed(address, "alice");
    }
    QCOMPARE(throttle.retryAfter(address), 0);
}

VELA_TEST_MAIN(TestVelaLoginThrottle)
#include "tst_velaloginthrottle.moc"
