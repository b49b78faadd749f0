/*
 * Holds the compiled-in Swagger document against two measures: an external validator run under
 * node, and the constants, settings and configuration keys of the service's own classes. Each test
 * parses the document afresh through description() and walks its nested objects; validate() writes
 * a document to a temporary file and runs the validator script on it. The validator is itself
 * tested with documents broken on purpose. A change of a path, parameter, setting or default
 * therefore has to be made in the description and in the expected values here alike.
 */
#include "KAV_OutlineCheck.h"
#include "VelaSettings.h"
#include "VelaSettingsTable.h"
#include "VelaTestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Parses the resource anew on each call, so a test may alter its copy without touching the others.
// An unreadable or malformed resource gives an empty object, which initTestCase() catches.
QJsonObject description()
{
    QFile file(":/html/rovaapi.json");
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Finds a parameter by its name alone, whatever its location; the first match counts. An empty
// object means the operation has no such parameter, which operations() uses to skip checks that do
// not apply.
QJsonObject parameterOf(const QJsonObject& operation, const QString& name)
{
    for (const QJsonValue& parameter : operation.value("parameters").toArray()) {
        if (parameter.toObject().value("name").toString() == name)
            return parameter.toObject();
    }
    return QJsonObject();
}

} // namespace

// The compiled-in API description, checked by a real Swagger 2.0 validator and against the
// paths, parameters and schemas the service serves.
class TestRovaApiDescription : public QObject
{
    Q_OBJECT

private:
    // Holds the documents written for the validator and is removed with the test object.
    QTemporaryDir m_dir;

    // Runs the npm validator on document; returns its exit status and fills output.
    int validate(const QJsonObject& document, QString* output)
    {
        // The name carries the document's hash, so an altered document normally gets a file of its
        // own beside the intact one.
        const QString path = m_dir.filePath(QString("rovaapi-%1.json").arg(qHash(document)));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(document).toJson());
        // Closing flushes the buffered text; node must find the whole document on disk.
        file.close();
        QProcess node;
        node.setWorkingDirectory(VELA_SOURCE_DIR);
        // The process environment replaces the inherited one, so it starts from the system's and
        // only adds to it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Lets the script find its npm packages although they are not installed beside it.
        environment.insert("NODE_PATH", VELA_NODE_MODULES);
        node.setProcessEnvironment(environment);
        node.start(QStandardPaths::findExecutable("node"), {VELA_SOURCE_DIR "/tests/api/validate_swagger.js", path});
        node.waitForFinished(60000);
        *output = QString::fromUtf8(node.readAllStandardOutput() + node.readAllStandardError());
        // A node process that crashed gives -1, which matches neither the 0 expected for a valid
        // document nor the 1 expected for a faulty one.
        return node.exitStatus() == QProcess::NormalExit ? node.exitCode() : -1;
    }

private slots:
    // Qt Test runs this before the other slots and skips them when it fails, so a missing tool or
    // package is reported once, with its cause, and not as a row of failed validations.
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable("node").isEmpty(), "node is not installed");
        QVERIFY2(QFileInfo::exists(VELA_NODE_MODULES "/@apidevtools/swagger-parser/package.json"),
                 "the npm packages are missing from VELA_NODE_MODULES: run scripts/install-deps.sh");
        QVERIFY(!description().isEmpty());
    }

    void validSwagger()
    {
        QString output;
        QCOMPARE(validate(description(), &output), 0);
        // validate() appends the error output to the standard output, so even with exit code 0 a
        // warning printed there fails the test.
        QCOMPARE(output.trimmed(), QString("valid"));
    }

    // Each row names a fault that validatorCatchesFaults() puts into the document. The strings
    // must match its conditions: an unknown one would leave the document intact and the validator
    // would return 0.
    void validatorCatchesFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("unknown member in a path") << "rova";
        QTest::newRow("operation without responses") << "responses";
        QTest::newRow("undefined schema") << "schema";
    }

    // Shows that validSwagger() means something: the same document with a single fault must be
    // refused.
    void validatorCatchesFaults()
    {
        QFETCH(QString, fault);
        QJsonObject document = description();
        QJsonObject paths = document.value("paths").toObject();
        QJsonObject orders = paths.value("/orders").toObject();
        QJsonObject post = orders.value("post").toObject();
        // Swagger allows extra members in a path only with the prefix "x-". The description's own
        // "x-rova" is therefore valid, and the same member without the prefix is not.
        if (fault == "rova")
            orders.insert("rova", "ordersResponse");
        if (fault == "responses")
            post.remove("responses");
        // The reference is well formed but points to a definition that does not exist, so the
        // validator has to resolve references to notice it.
        if (fault == "schema")
            post.insert("parameters",
                        QJsonArray{QJsonObject{{"name", "body"},
                                               {"in", "body"},
                                               {"schema", QJsonObject{{"$ref", "#/definitions/Nope"}}}}});
        // QJsonObject members are read as copies, so the changed operation must be put back from
        // the inside out: post into orders, orders into paths, paths into the document. Leaving
        // one step out would validate the intact document.
        orders.insert("post", post);
        paths.insert("/orders", orders);
        document.insert("paths", paths);
        QString output;
        QCOMPARE(validate(document, &output), 1);
        // A refusal must also say something, so that a failure of validSwagger() can be understood
        // from its output.
        QVERIFY(!output.trimmed().isEmpty());
    }

    void topLevelMembers()
    {
        const QJsonObject document = description();
        QCOMPARE(document.value("swagger").toString(), QString("2.0"));
        QCOMPARE(document.value("info").toObject().value("version").toString(), QString("2.3"));
        QCOMPARE(document.value("basePath").toString(), QString("/rova/2.3/api"));
        // Arrays compare as a whole: a second scheme beside "http" would fail as much as a missing
        // one.
        QCOMPARE(document.value("schemes").toArray(), QJsonArray{"http"});
        QCOMPARE(document.value("produces").toArray(), QJsonArray{"application/json"});
        QCOMPARE(document.value("tags").toArray().size(), 1);
        QCOMPARE(document.value("tags").toArray().first().toObject().value("name").toString(), QString("ROVA"));
        QCOMPARE(document.value("paths").toObject().value("/orders").toObject().value("x-rova").toString(),
                 QString("ordersResponse"));
        // QJsonObject returns its keys sorted, so this list must be in sorted order, not in that
        // of the description. A path added to the description has to be added here too.
        const QStringList paths{"/account/session",   "/config", "/firmware", "/orders",
                                "/photos/{filename}", "/queue",  "/status",   "/templates"};
        QCOMPARE(document.value("paths").toObject().keys(), paths);
    }

    // One row for each operation checked. The parameters are listed in the order in which the
    // description gives them, since operations() compares the lists element by element.
    void operations_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("method");
        // name:location, one per parameter
        QTest::addColumn<QStringList>("parameters");
        QTest::newRow("get status") << "/status"
                                    << "get" << QStringList({"elements:query", "operatorId:header"});
        QTest::newRow("post status") << "/status"
                                     << "post" << QStringList({"body:body", "operatorId:header"});
        QTest::newRow("get templates") << "/templates"
                                       << "get" << QStringList();
        QTest::newRow("get queue") << "/queue"
                                   << "get" << QStringList({"operatorId:header"});
        QTest::newRow("delete queue") << "/queue"
                                      << "delete" << QStringList({"rovaId:header", "operatorId:header"});
        QTest::newRow("post queue") << "/queue"
                                    << "post" << QStringList({"rovaId:header", "body:body", "operatorId:header"});
        QTest::newRow("get config") << "/config"
                                    << "get" << QStringList({"operatorId:header"});
        QTest::newRow("post config") << "/config"
                                     << "post" << QStringList({"body:body", "operatorId:header"});
        // The firmware travels as a form field while the device is named in the query, so one
        // request uses both places.
        QTest::newRow("post firmware") << "/firmware"
                                       << "post"
                                       << QStringList({"device:query", "firmware:formData", "operatorId:header"});
        QTest::newRow("get session") << "/account/session"
                                     << "get" << QStringList({"rovaId:header"});
        QTest::newRow("post session") << "/account/session"
                                      << "post" << QStringList({"body:body"});
        QTest::newRow("delete session") << "/account/session"
                                        << "delete" << QStringList({"rovaId:header"});
        // The session id is a query parameter here; the other operations in this table that take
        // it expect it in a header.
        QTest::newRow("get photo") << "/photos/{filename}"
                                   << "get"
                                   << QStringList(
                                          {"rovaId:query", "cutMode:query", "cutIncrease:query", "filename:path"});
        QTest::newRow("post photo") << "/photos/{filename}"
                                    << "post" << QStringList({"rovaId:header", "filename:path", "body:body"});
        QTest::newRow("delete photo") << "/photos/{filename}"
                                      << "delete" << QStringList({"rovaId:header", "filename:path"});
        QTest::newRow("post order") << "/orders"
                                    << "post" << QStringList({"rovaId:header", "Idempotency-Key:header", "body:body"});
    }

    // Looks the operation up by path and method and rebuilds its parameter list as
    // "name:location", for instance "rovaId:header". An added, missing, moved or reordered
    // parameter thus changes the list.
    void operations()
    {
        QFETCH(QString, path);
        QFETCH(QString, method);
        QFETCH(QStringList, parameters);
        const QJsonObject operation =
            description().value("paths").toObject().value(path).toObject().value(method).toObject();
        // A path or method that is not described reads as an empty object; stopping here names
        // that cause before the comparisons below fail.
        QVERIFY(!operation.isEmpty());
        QCOMPARE(operation.value("tags").toArray(), QJsonArray{"ROVA"});
        QStringList found;
        for (const QJsonValue& parameter : operation.value("parameters").toArray())
            found.append(parameter.toObject().value("name").toString() + ":"
                         + parameter.toObject().value("in").toString());
        QCOMPARE(found, parameters);
        const QJsonObject rovaId = parameterOf(operation, "rovaId");
        // Checked only where the operation has the parameter; its presence is already settled by
        // the list above.
        if (!rovaId.isEmpty()) {
            QCOMPARE(rovaId.value("type").toString(), QString("string"));
            QCOMPARE(rovaId.value("default").toString(), QString("xxxx"));
        }
        const QJsonObject filename = parameterOf(operation, "filename");
        // In the document the pattern has a single backslash, so the dot is literal: "photo.jpg"
        // and "photo.jpeg" fit, "photo.gif" does not.
        if (!filename.isEmpty())
            QCOMPARE(filename.value("pattern").toString(), QString(".*\\.(jpe?g|png|webp|heic|heif|svg)"));
    }

    void parameterDetails()
    {
        const QJsonObject paths = description().value("paths").toObject();
        const QJsonObject elements = parameterOf(paths.value("/status").toObject().value("get").toObject(), "elements");
        QCOMPARE(elements.value("default").toString(), QString("basic"));
        const QJsonObject preview = paths.value("/photos/{filename}").toObject().value("get").toObject();
        // The outer parentheses keep the braced list a single macro argument; the preprocessor
        // would otherwise split it at its comma.
        QCOMPARE(preview.value("produces").toArray(), (QJsonArray{"image/png", "application/json"}));
        const QJsonArray cutModes{"custom",      "outline",      "white",    "transparent",   "svg",       "circle.svg",
                                  "hexagon.svg", "hexagons.svg", "rect.svg", "roundrect.svg", "square.svg"};
        QCOMPARE(parameterOf(preview, "cutMode").value("enum").toArray(), cutModes);
        // Example-driven tools need a value for every path parameter.
        for (const char* method : {"get", "post", "delete"}) {
            const QJsonObject operation = paths.value("/photos/{filename}").toObject().value(method).toObject();
            QCOMPARE(parameterOf(operation, "filename").value("x-example").toString(), QString("photo.png"));
        }
        QCOMPARE(parameterOf(preview, "cutMode").value("default").toString(), QString("custom"));
        QCOMPARE(parameterOf(preview, "cutIncrease").value("type").toString(), QString("integer"));
        // With -1 as the fallback, a missing default differs from a default of 0; a plain toInt()
        // would give 0 for both.
        QCOMPARE(parameterOf(preview, "cutIncrease").value("default").toInt(-1), 0);
        const QJsonObject firmware = paths.value("/firmware").toObject().value("post").toObject();
        QCOMPARE(parameterOf(firmware, "device").value("default").toString(), QString("vela"));
        QCOMPARE(parameterOf(firmware, "firmware").value("type").toString(), QString("file"));
        QVERIFY(parameterOf(firmware, "firmware").value("required").toBool());
        const QJsonObject config = paths.value("/config").toObject().value("get").toObject();
        // The answer must refer to the shared definition, the one that
        // configurationRangesAreTheSettings() and definitions() check.
        QCOMPARE(config.value("responses").toObject().value("200").toObject().value("schema").toObject().value("$ref"),
                 QJsonValue("#/definitions/SystemConfiguration"));
    }

    // The bounds of an outline the upload names are those the service checks.
    void outlineBoundsAreNamed()
    {
        // The numbers are searched for in the prose of the upload's description, as plain digits:
        // a bound of 1000 is found as "1000", not as "1,000". Changing a constant in the service
        // fails this test until the text follows.
        const QString upload = description()
                                   .value("paths")
                                   .toObject()
                                   .value("/photos/{filename}")
                                   .toObject()
                                   .value("post")
                                   .toObject()
                                   .value("description")
                                   .toString();
        // The casts give the braced list one element type, without which the loop could not deduce
        // it.
        for (const qint64 bound : {KAV_OutlineCheck::maximumBytes, qint64(KAV_OutlineCheck::maximumDepth),
                                   qint64(KAV_OutlineCheck::maximumSubpaths), qint64(KAV_OutlineCheck::maximumPoints),
                                   qint64(KAV_OutlineCheck::maximumCutCommands)})
            QVERIFY2(upload.contains(QString::number(bound)), qPrintable(QString::number(bound)));
    }

    // The ranges the description names are those the service checks.
    void configurationRangesAreTheSettings()
    {
        const QJsonObject definition =
            description().value("definitions").toObject().value("SystemConfiguration").toObject();
        const QJsonObject properties = definition.value("properties").toObject();
        // Goes from the settings to the description, so a new setting with a map key fails until
        // it is described. The opposite case, a described key that the configuration lacks, is
        // caught by the key comparison in definitions().
        for (const VelaSetting& setting : VelaSettingsTable::all()) {
            const QString key = QLatin1String(setting.mapKey);
            if (!setting.mapKey)
                continue;
            // A write-only setting is named in the description with its range.
            if (!properties.contains(key)) {
                // The text must hold the key, a comma, a space and the range exactly as range()
                // words it, so the wording of the two is tied together.
                QVERIFY2(definition.value("description").toString().contains(key + ", " + setting.range()),
                         setting.mapKey);
                continue;
            }
            const QJsonObject property = properties.value(key).toObject();
            const QString text = property.value("description").toString();
            // Holds both ways: "Change requires service restart." contains "start", and a setting
            // that needs no restart must not have that word, or one containing it, in its
            // description.
            QVERIFY2(text.contains("start") == setting.needsRestart, setting.mapKey);
            // A missing "readOnly" reads as false, so only settings that can be changed in the
            // file alone have to carry the mark.
            QVERIFY2(property.value("readOnly").toBool() == setting.fileOnly(), setting.mapKey);
            if (setting.type == VelaSetting::Integer) {
                QCOMPARE(property.value("type").toString(), QString("integer"));
                // A bound that is missing or no integer reads as -1 and so cannot pass for a bound
                // of 0.
                QCOMPARE(property.value("minimum").toInt(-1), setting.minimum);
                QCOMPARE(property.value("maximum").toInt(-1), setting.maximum);
            } else if (setting.type == VelaSetting::IntegerText) {
                // The range of this type is looked for in words, as range() gives it, and not in
                // "minimum" and "maximum".
                QVERIFY2(text.contains(setting.range()), setting.mapKey);
            } else if (setting.type == VelaSetting::Directory) {
                QCOMPARE(property.value("maxLength").toInt(), 4096);
            } else if (setting.type != VelaSetting::Boolean) {
                // The types left over must describe their values by a pattern; a Boolean needs no
                // further check.
                QVERIFY2(property.contains("pattern"), setting.mapKey);
            }
        }
    }

    void definitions()
    {
        const QJsonObject definitions = description().value("definitions").toObject();
        // The keys come sorted, and the comparison is exact: a definition added to or dropped from
        // the description must be changed here too.
        QCOMPARE(definitions.keys(),
                 QStringList({"Command", "CreateSession", "Error", "Image", "Order", "Product", "ProductImages",
                              "ReprintCommand", "SystemConfiguration"}));
        // A reprint made from the description alone must be able to succeed.
        QCOMPARE(definitions.value("ReprintCommand").toObject().value("required").toArray(),
                 (QJsonArray{"cmd", "login", "password", "apiAccessKey"}));
        const QJsonObject login = definitions.value("CreateSession").toObject();
        QCOMPARE(login.value("required").toArray(), (QJsonArray{"login", "password", "apiAccessKey"}));
        // No login property may come with a default, so a tool that fills in defaults has no
        // credentials to send.
        for (const QJsonValue& property : login.value("properties").toObject())
            QVERIFY(!property.toObject().contains("default"));

        const QJsonObject configuration =
            definitions.value("SystemConfiguration").toObject().value("properties").toObject();
        // Every key GET "/config" answers; the write-only ones ("logLevel") are named in words.
        QCOMPARE(configuration.keys(), VelaSettings::instance()->configuration().keys());
        QVERIFY(configuration.value("configPath").toObject().value("readOnly").toBool());
        const QJsonObject setup = configuration.value("hardwareSetup").toObject();
        QCOMPARE(setup.value("enum").toArray(), (QJsonArray{"Vela_DS620", "Vela_DS620ST", "Orla_CX", "custom"}));
        QCOMPARE(setup.value("default").toString(), QString("Vela_DS620"));
        QCOMPARE(setup.value("description").toString(), QString("Change requires service restart."));
        // A missing default would read as 0, which none of the four numbers expected here is, so
        // plain toInt() is enough.
        QCOMPARE(configuration.value("serverPort").toObject().value("default").toInt(), 49152);
        QCOMPARE(configuration.value("orderRetainHours").toObject().value("default").toInt(), 168);
        QCOMPARE(configuration.value("printsLeftWarning").toObject().value("default").toInt(), 50);
        QCOMPARE(configuration.value("stickerCutIncrease").toObject().value("default").toInt(), 16);
        // Compared as a JSON value, since toBool() would turn a missing default into false as
        // well.
        QCOMPARE(configuration.value("stickerDrawCutPath").toObject().value("default"), QJsonValue(false));

        QCOMPARE(definitions.value("Command")
                     .toObject()
                     .value("properties")
                     .toObject()
                     .value("cmd")
                     .toObject()
                     .value("example")
                     .toString(),
                 QString("enableService"));
        // From here the references are followed link by link, from Order to Product to
        // ProductImages to Image. Each name is checked by itself, so a broken link fails at its
        // own place.
        QCOMPARE(definitions.value("Order").toObject().value("items").toObject().value("$ref"),
                 QJsonValue("#/definitions/Product"));
        QCOMPARE(definitions.value("Product")
                     .toObject()
                     .value("properties")
                     .toObject()
                     .value("KAV_ZoduvorAvivavoProduct:10x15ips")
                     .toObject()
                     .value("$ref"),
                 QJsonValue("#/definitions/ProductImages"));
        QCOMPARE(definitions.value("ProductImages").toObject().value("items").toObject().value("$ref"),
                 QJsonValue("#/definitions/Image"));
        const QJsonObject image = definitions.value("Image").toObject();
        // Only the file is required; the defaults below tell what holds for an image that names
        // nothing else.
        QCOMPARE(image.value("required").toArray(), QJsonArray{"file"});
        const QJsonObject imageProperties = image.value("properties").toObject();
        QCOMPARE(imageProperties.value("file").toObject().value("default").toString(), QString("image.png"));
        QCOMPARE(imageProperties.value("cutMode").toObject().value("default").toString(), QString("custom"));
        // The default for a single image is 0, unlike the 16 of the "stickerCutIncrease" setting
        // above; the fallback of -1 again keeps a missing default apart from 0.
        QCOMPARE(imageProperties.value("cutIncrease").toObject().value("default").toInt(-1), 0);
        QCOMPARE(imageProperties.value("qty").toObject().value("default").toInt(), 1);
        const QJsonObject error = definitions.value("Error").toObject().value("properties").toObject();
        QCOMPARE(error.value("code").toObject().value("format").toString(), QString("int32"));
        QCOMPARE(error.value("message").toObject().value("type").toString(), QString("string"));
    }
};

VELA_TEST_MAIN(TestRovaApiDescription)
#include "tst_rovaapidescription.moc"
