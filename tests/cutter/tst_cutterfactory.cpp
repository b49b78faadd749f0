// The cutter driver the queue gets for a configured cutter id.
#include "AbstractCutter.h"
#include "CutterFactory.h"
#include "VelaTestMain.h"

#include <memory>

// A driver is told apart by its meta object's class name, so the check needs the exact class, not
// just some AbstractCutter.
class TestCutterFactory : public QObject
{
    Q_OBJECT

private slots:
    void driverFollowsTheCutterId_data();
    void driverFollowsTheCutterId();
};

void TestCutterFactory::driverFollowsTheCutterId_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QString>("driver");
    QTest::newRow("Vela unit") << 0xf1e75c04u << "VelaCutter";
    QTest::newRow("Orla") << 0xf1e75cc3u << "OrlaCutter";
    // The id 0x12345678 belongs to neither named row and still gets OrlaCutter, so that driver is
    // the fallback; 0 takes the same way.
    QTest::newRow("another cutter") << 0x12345678u << "OrlaCutter";
    QTest::newRow("malformed id") << 0u << "OrlaCutter";
}

void TestCutterFactory::driverFollowsTheCutterId()
{
    QFETCH(quint32, id);
    QFETCH(QString, driver);
    const std::unique_ptr<AbstractCutter> cutter(CutterFactory::create(id));
    QVERIFY(cutter);
    QCOMPARE(QString(cutter->metaObject()->className()), driver);
    // The driver must hand back the id it was created with, even the malformed 0.
    QCOMPARE(cutter->getUsbId(), id);
}

VELA_TEST_MAIN(TestCutterFactory)
#include "tst_cutterfactory.moc"
