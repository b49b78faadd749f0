/*
 * Runs whole orders through a real CutterQueue, with a simulated printer at one end and a
 * RecordingCutter at the other. A test starts the simulator, places the order's folder and only
 * then starts the queue; it waits until the folder is renamed to ".done", and compares the sheets
 * the simulator wrote and the cut paths the cutter received with what the order asks for. Sheets
 * are told apart by the colour at their centre, cut paths by building the expected one anew.
 */
#include "CutterFactory.h"
#include "CutterQueue.h"
#include "KAV_StickerCutPath.h"
#include "RecordingCutter.h"
#include "VelaPrinter.h"
#include "VelaSettings.h"
#include "VelaTestFiles.h"
#include "VelaTestMain.h"
#include "VelaTestOrderName.h"
#include "VelaTestSimulator.h"

#include <QDir>
#include <QImage>
#include <QPainter>

namespace {

// The longest a single wait may take, not a delay: the waits end as soon as their condition holds.
constexpr int orderTimeoutMs = 60000;

// The cut path an order's sheet should carry, given as its cut file and cut mode.
struct ExpectedCut
{
    QString cutFile; // "@" stands for the order's folder
    QString cutMode;
};

using ExpectedCuts = QList<ExpectedCut>;

QString queueDir()
{
    return VelaSettings::instance()->queueDirectory();
}

// The suffix of the path decides the file format, so blue.jpg is stored with loss and its colour
// may shift a little.
void writeSolid(const QString& path, const QSize& size, const QColor& colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QVERIFY(image.save(path));
}

// The order's pictures and outlines: solid red and blue pictures, a green disc on a transparent
// ground, a triangle outline, a file that is no picture, and the test print.
void writeOrderFiles(const QString& folder)
{
    writeSolid(folder + "/red.png", QSize(300, 200), Qt::red);
    writeSolid(folder + "/blue.jpg", QSize(200, 300), Qt::blue);
    // The disc covers the middle of the picture, so the centre of its sheet is green although the
    // corners are transparent.
    QImage disc(200, 200, QImage::Format_ARGB32);
    disc.fill(Qt::transparent);
    QPainter painter(&disc);
    painter.setBrush(Qt::green);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(100, 100), 80, 80);
    // The image is saved while the painter is still in scope, so the painting has to be ended by
    // hand.
    painter.end();
    QVERIFY(disc.save(folder + "/disc.png"));
    writeTestFile(folder + "/triangle.svg",
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\" "
                  "viewBox=\"0 0 100 100\"><path d=\"M 10 10 L 90 10 L 50 90 Z\"/></svg>");
    writeTestFile(folder + "/broken.png", "no picture at all");
    // QFile::copy does not overwrite, so this needs a fresh folder; init empties the queue
    // directory before each test.
    for (const char* name : {"testprint.jpg", "testprint.svg"})
        QVERIFY(QFile::copy(QString(":/testprint/") + name, folder + '/' + name));
}

// Judges a sheet by its centre pixel. The limits leave room for what JPEG and scaling change:
// (250, 12, 8) still counts as red. A sheet file that cannot be read gives an invalid colour and
// so "other".
QString colourName(const QImage& sheet)
{
    const QColor centre = sheet.pixelColor(sheet.width() / 2, sheet.height() / 2);
    if (centre.red() > 200 && centre.green() < 60 && centre.blue() < 60)
        return "red";
    if (centre.red() < 60 && centre.green() < 60 && centre.blue() > 200)
        return "blue";
    if (centre.red() < 60 && centre.green() > 200 && centre.blue() < 60)
        return "green";
    return "other";
}

} // namespace

// Lets the list be a column of a test table. The macro specialises a Qt template and so has to
// stand outside the anonymous namespace.
Q_DECLARE_METATYPE(ExpectedCuts)

class TestOrderExecution : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyCopyPrintedAndCutAlongItsOwnPath_data();
    void everyCopyPrintedAndCutAlongItsOwnPath();
    void printerFaultHoldsTheOrderUntilCleared();

private:
    bool startSimulator();
    QString placeOrder(const QByteArray& order);
    void startQueue();
    QStringList sheetColours() const;

    VelaTestSimulator* m_simulator = nullptr;
    RecordingCutter* m_cutter = nullptr;
    CutterQueue* m_queue = nullptr;
    // The latest status received. It changes only while the event loop runs, as it does during the
    // QTRY waits.
    QVariantMap m_queueStatus;
};

void TestOrderExecution::initTestCase()
{
    // The timings are shared by the process and set before any queue exists, so they hold for
    // every test here.
    CutterQueue::timing().startupPauseMs = 1;
    CutterQueue::timing().printerRetryMs = 50;
    AbstractCutter::timing().firstByteWaitMs = 5;
    AbstractCutter::timing().absentSleepMs = 20;
}

void TestOrderExecution::init()
{
    QDir(queueDir()).removeRecursively();
    QVERIFY(QDir().mkpath(queueDir()));
    VelaSettings::instance()->setPrinterUSBDevice("1452:8b01");
    // Only created here; each test starts it with startSimulator before it starts the queue.
    m_simulator = new VelaTestSimulator;
}

void TestOrderExecution::cleanup()
{
    // The queue goes first, so that nothing of it still talks to the simulator when that is
    // deleted.
    delete m_queue;
    m_queue = nullptr;
    m_cutter = nullptr;
    delete m_simulator;
    m_simulator = nullptr;
    CutterFactory::replace({});
}

bool TestOrderExecution::startSimulator()
{
    VelaTestSimulator::Options options;
    options.autoCut = true; // the recording cutter takes no sheet over, so the printer drops it
    return m_simulator->start(options);
}

// Returns the order's folder, or an empty string if it cannot be created, which the caller has to
// check. It is called before startQueue, so the queue finds the folder complete with its pictures
// and order file.
QString TestOrderExecution::placeOrder(const QByteArray& order)
{
    const QString folder = queueDir() + '/' + orderFolderName("order");
    if (!QDir().mkpath(folder))
        return QString();
    writeOrderFiles(folder);
    writeTestFile(folder + "/order.json", order);
    return folder;
}

void TestOrderExecution::startQueue()
{
    // Replaced before the queue is created, since the queue asks the factory for its cutter. The
    // default behaviour takes each sheet, cuts it and reports idle again without help from the
    // test.
    CutterFactory::replace([this](quint32 usbId) -> AbstractCutter* {
        m_cutter = new RecordingCutter(usbId, RecordingCutter::Behaviour());
        return m_cutter;
    });
    m_queue = new CutterQueue;
    // The queued connection stores each status in the test's own thread, whichever thread emits
    // it, so m_queueStatus needs no lock.
    connect(
        m_queue, &CutterQueue::statusChanged, this, [this](const QVariantMap& status) { m_queueStatus = status; },
        Qt::QueuedConnection);
}

// Reads the sheet files again on every call, so a QTRY comparison sees sheets that arrive while it
// waits.
QStringList TestOrderExecution::sheetColours() const
{
    QStringList colours;
    for (const QString& file : m_simulator->sheetFiles())
        colours << colourName(QImage(file));
    return colours;
}

// The sheets and the cuts have one entry for each copy, in the order of printing, so a quantity of
// 3 appears three times in both lists.
void TestOrderExecution::everyCopyPrintedAndCutAlongItsOwnPath_data()
{
    QTest::addColumn<QByteArray>("order");
    QTest::addColumn<QStringList>("sheets"); // centre colour of each printed sheet in order, "*" for any
    QTest::addColumn<ExpectedCuts>("cuts");

    QFile testPrint(":/testprint/order.json");
    QVERIFY(testPrint.open(QIODevice::ReadOnly));
    QTest::newRow("test print") << testPrint.readAll() << QStringList{"*"} << ExpectedCuts{{"@/testprint.svg", "svg"}};
    QTest::newRow("short product key") << QByteArray(R"({"10x15ips": [{"file": "red.png"}, {"file": "triangle.svg"}]})")
                                       << QStringList{"red"} << ExpectedCuts{{"@/triangle.svg", "svg"}};
    QTest::newRow("template as cut mode")
        << QByteArray(R"([{"KAV_ZoduvorAvivavoProduct:10x15ips":
            [{"file": "blue.jpg", "cutMode": "circle.svg"}]}])")
        << QStringList{"blue"} << ExpectedCuts{{":/templates/circle.svg", "circle.svg"}};
    QTest::newRow("transparent then outline file") << QByteArray(R"({"10x15ips":
            [{"file": "disc.png", "cutMode": "transparent"}, {"file": "triangle.svg"}]})")
                                                   << QStringList{"green"} << ExpectedCuts{{"@/triangle.svg", "svg"}};
    QTest::newRow("traced outline") << QByteArray(R"({"10x15ips": [{"file": "disc.png", "cutMode": "transparent"}]})")
                                    << QStringList{"green"} << ExpectedCuts{{"@/disc.png", "transparent"}};
    // The second sticker has a quantity of 0 and leaves neither a sheet nor a cut.
    QTest::newRow("qty 3 and 0") << QByteArray(
        R"([{"10x15ips": [{"file": "red.png", "cutMode": "hexagon.svg", "qty": 3}]},
            {"10x15ips": [{"file": "blue.jpg", "qty": 0}]}])")
                                 << QStringList{"red", "red", "red"}
                                 << ExpectedCuts{{":/templates/hexagon.svg", "hexagon.svg"},
                                                 {":/templates/hexagon.svg", "hexagon.svg"},
                                                 {":/templates/hexagon.svg", "hexagon.svg"}};
    // Red comes first although blue is written first: the keys are sorted, and "1" comes before
    // "K". Each copy has to carry the outline of its own sticker, not that of the one before.
    QTest::newRow("two stickers, each with its own outline")
        << QByteArray(R"({
            "KAV_ZoduvorAvivavoProduct:b": [{"file": "blue.jpg", "cutMode": "hexagon.svg", "qty": 2}],
            "10x15ips": [{"file": "red.png", "cutMode": "circle.svg"}]})")
        << QStringList{"red", "blue", "blue"}
        << ExpectedCuts{{":/templates/circle.svg", "circle.svg"},
                        {":/templates/hexagon.svg", "hexagon.svg"},
                        {":/templates/hexagon.svg", "hexagon.svg"}};
    // Both copies of the unreadable picture are left out, sheet and cut alike, and the order still
    // goes on to the blue sticker and finishes.
    QTest::newRow("unreadable picture") << QByteArray(
        R"([{"10x15ips": [{"file": "broken.png", "cutMode": "circle.svg", "qty": 2}]},
            {"10x15ips": [{"file": "blue.jpg", "cutMode": "square.svg"}]}])")
                                        << QStringList{"blue"}
                                        << ExpectedCuts{{":/templates/square.svg", "square.svg"}};
    // The key is not one of the queue's products. The order still counts as done, with nothing
    // printed or cut.
    QTest::newRow("nothing to print") << QByteArray(R"({"10x15": [{"file": "red.png"}]})") << QStringList{}
                                      << ExpectedCuts{};
}

void TestOrderExecution::everyCopyPrintedAndCutAlongItsOwnPath()
{
    QFETCH(QByteArray, order);
    QFETCH(QStringList, sheets);
    QFETCH(ExpectedCuts, cuts);
    QVERIFY(startSimulator());
    const QString folder = placeOrder(order);
    QVERIFY(!folder.isEmpty());
    startQueue();

    QTRY_VERIFY_WITH_TIMEOUT(QDir(folder + ".done").exists(), orderTimeoutMs);
    // Waits again, because the simulator may write the last sheet after the folder has been
    // renamed. Equal sizes also keep the index into the colours below in range.
    QTRY_COMPARE_WITH_TIMEOUT(m_simulator->sheetFiles().size(), sheets.size(), orderTimeoutMs);
    QStringList colours = sheetColours();
    for (int i = 0; i < sheets.size(); ++i) {
        if (sheets.at(i) == "*")
            colours[i] = "*";
    }
    QCOMPARE(colours, sheets);
    const QList<KAV_StickerCutPath> received = m_cutter->cutPaths();
    QCOMPARE(received.size(), cuts.size());
    for (int i = 0; i < cuts.size(); ++i) {
        // The order is done, so its files now lie in the renamed folder. Template paths contain no
        // "@" and stay as they are.
        const QString cutFile = QString(cuts.at(i).cutFile).replace("@", folder + ".done");
        // Built with the class the cutter receives and the increase of 16 these orders use, so the
        // comparison shows that the right file and mode were chosen, not that the shape itself is
        // right.
        const KAV_StickerCutPath expected(cutFile, cuts.at(i).cutMode, 16, VelaPrinter::printSize());
        // Two empty paths would be equal, and the comparison below would then prove nothing.
        QVERIFY(!expected.isEmpty());
        QVERIFY2(received.at(i).painterPath() == expected.painterPath(), qPrintable(QString("sheet %1").arg(i + 1)));
    }
}

// A printer out of paper holds the order, and the status says so; each copy is printed once the
// paper is back.
void TestOrderExecution::printerFaultHoldsTheOrderUntilCleared()
{
    QVERIFY(startSimulator());
    // Injected before the queue starts, so that not even the first copy gets through. It needs the
    // simulator running.
    QVERIFY(m_simulator->inject("printer fault paper-empty"));
    const QString folder = placeOrder(R"([{"10x15ips": [{"file": "red.png", "cutMode": "circle.svg", "qty": 2}]},
        {"10x15ips": [{"file": "blue.jpg", "cutMode": "circle.svg"}]}])");
    startQueue();
    QTRY_COMPARE_WITH_TIMEOUT(m_queueStatus.value("queueState").toString(), QString("waiting for printer: PaperEmpty"),
                              orderTimeoutMs);
    // The order is held at its first copy; neither a sheet nor a cut path may have gone out yet.
    QCOMPARE(m_queueStatus.value("queueCopy").toInt(), 1);
    QVERIFY(m_simulator->sheetFiles().isEmpty());
    QVERIFY(m_cutter->cutPaths().isEmpty());

    QVERIFY(m_simulator->inject("printer clear"));
    QTRY_VERIFY_WITH_TIMEOUT(QDir(folder + ".done").exists(), orderTimeoutMs);
    // Exactly two red sheets and one blue: the copy that was held is printed once, neither lost
    // nor repeated after the fault.
    QTRY_COMPARE_WITH_TIMEOUT(sheetColours(), QStringList({"red", "red", "blue"}), orderTimeoutMs);
    QCOMPARE(m_cutter->cutPaths().size(), 3);
}

VELA_TEST_MAIN(TestOrderExecution)
#include "tst_orderexecution.moc"
