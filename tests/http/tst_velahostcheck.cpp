/*
 * Runs a table of Host values through VelaHostCheck and compares each verdict with the row's.
 * Every row gets a new check with the same setup, port 28080 plus one name and one address, so no
 * row depends on another.
 */
#include "VelaHostCheck.h"
#include "VelaTestMain.h"

// Which Host a request may name: the loopback names always, with or without the service's port;
// further names and addresses only when they were added.
class TestVelaHostCheck : public QObject
{
    Q_OBJECT

private slots:
    void accepts_data();
    void accepts();
};

void TestVelaHostCheck::accepts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
    QTest::newRow("127.0.0.1 with the port") << "127.0.0.1:28080" << true;
    QTest::newRow("localhost") << "localhost" << true;
    QTest::newRow("localhost in capitals, with the port") << "LocalHost:28080" << true;
    QTest::newRow("localhost with a final dot") << "localhost." << true;
    QTest::newRow("IPv6 loopback") << "[::1]" << true;
    QTest::newRow("IPv6 loopback with the port") << "[::1]:28080" << true;
    // The long form must be recognised as the same address as [::1], which a plain comparison of
    // text would miss.
    QTest::newRow("IPv6 loopback written long") << "[0:0:0:0:0:0:0:1]:28080" << true;
    QTest::newRow("no Host at all") << "" << true;
    QTest::newRow("a name added") << "kiosk.shop.lan" << true;
    QTest::newRow("an address added") << "192.0.2.7:28080" << true;

    QTest::newRow("foreign name") << "attacker.example" << false;
    QTest::newRow("foreign name with the port") << "attacker.example:28080" << false;
    // This row and the next require the whole host to match, not just its beginning.
    QTest::newRow("loopback name as a prefix") << "localhost.attacker.example" << false;
    QTest::newRow("loopback address as a prefix") << "127.0.0.1.attacker.example" << false;
    // The port must match in full: 8080 is only the end of 28080.
    QTest::newRow("another port") << "127.0.0.1:8080" << false;
    QTest::newRow("a port that is no number") << "localhost:http" << false;
    QTest::newRow("an empty port") << "localhost:" << false;
    QTest::newRow("another loopback address") << "127.0.0.2" << false;
    // Without brackets the colons of the address could not be told from the one before a port.
    QTest::newRow("IPv6 without brackets") << "::1" << false;
    QTest::newRow("brackets around no IPv6 address") << "[localhost]" << false;
    QTest::newRow("unclosed bracket") << "[::1" << false;
    QTest::newRow("an address not added") << "192.0.2.8" << false;
}

void TestVelaHostCheck::accepts()
{
    QFETCH(QString, host);
    VelaHostCheck check;
    check.setPort(28080);
    // Added in mixed case while the row asks in lower case, so names must compare without regard
    // to case.
    check.addName("Kiosk.Shop.LAN");
    check.addAddress(QHostAddress("192.0.2.7"));
    QTEST(check.accepts(host), "accepted");
}

VELA_TEST_MAIN(TestVelaHostCheck)
#include "tst_velahostcheck.moc"
