/*
 * Merges device reports into one status map, serves selections of it as JSON, and turns posted
 * commands into signals or queue jobs. A GET first refreshes the protocol, the version and the
 * faults in the map, then answers with kept bytes or makes them anew. Kept answers hold only while
 * m_status is unchanged, so code that writes to the map must clear m_answers as well. Jobs enter
 * VelaSessionList as internal sessions, without a login check.
 */
#include "VelaStatusHandler.h"

#include "QHttpRequestHeader.h"
#include "VelaApiResponse.h"
#include "VelaFaults.h"
#include "VelaJsonBody.h"
#include "VelaProduct.h"
#include "VelaSessionList.h"
#include "VelaSettings.h"
#include "VelaStatusElements.h"

namespace {

const QStringList testPrintFiles{":/testprint/testprint.jpg", ":/testprint/testprint.svg", ":/testprint/order.json"};
const QStringList calibrationFiles{":/calibration/calibration.png", ":/calibration/calibration.svg"};

// Clients choose the elements; a few selections are all that pages and kiosks ask for.
constexpr int maximumKeptAnswers = 16;

QVariantList calibrationOrder()
{
    // VelaSessionList::open() stores ":/calibration/calibration.png" as "calibration.png", so
    // these names must match the file names in calibrationFiles.
    const QVariantList entries{QVariantMap{{"file", "calibration.png"}}, QVariantMap{{"file", "calibration.svg"}}};
    return QVariantList{QVariantMap{{VelaProduct::stickerSheet(), entries}}};
}

} // namespace

VelaStatusHandler::VelaStatusHandler(VelaSessionList& sessions)
    : m_sessions(sessions)
{
}

QByteArray VelaStatusHandler::respond(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap& query,
                                      const QString& protocol, const QString& version)
{
    static const QString protocolKey = QStringLiteral("protocol");
    static const QString versionKey = QStringLiteral("version");
    static const QString elementsKey = QStringLiteral("elements");
    const QString method = header.method();
    if (method == QLatin1String("GET")) {
        // This and the next two calls must come before answer(), because each may change the
        // status and discard the kept answers.
        setOwnValue(protocolKey, protocol);
        setOwnValue(versionKey, version);
        // The threshold of the paper count is a setting that may have changed since.
        updateFaults();
        return answer(query.value(elementsKey).toString());
    }
    if (method == "POST")
        return command(body);
    return VelaApiResponse::wrongMethod(header);
}

const QVariantMap& VelaStatusHandler::status() const
{
    return m_status;
}

void VelaStatusHandler::merge(const QVariantMap& status)
{
    for (auto item = status.cbegin(); item != status.cend(); ++item)
        m_status.insert(item.key(), item.value());
    m_answers.clear();
    // Must be set before updateFaults(), which returns at once while it is false.
    m_reported = true;
    updateFaults();
}

// Faults are told once a device has told anything.
void VelaStatusHandler::updateFaults()
{
    if (!m_reported)
        return;
    const VelaFaults::Limits limits{VelaSettings::instance()->printsLeftWarning()};
    const QVariantMap keys = VelaFaults::statusKeys(m_status, limits);
    bool changed = false;
    for (auto key = keys.cbegin(); key != keys.cend(); ++key) {
        // Writes only what differs, so that a GET that finds the faults as they were keeps the
        // answers and sends no signal. When one key differs, the signal still carries all the
        // fault keys.
        if (m_status.value(key.key()) != key.value()) {
            m_status.insert(key.key(), key.value());
            changed = true;
        }
    }
    if (!changed)
        return;
    m_answers.clear();
    emit faultsChanged(keys);
}

QByteArray VelaStatusHandler::answer(const QString& elements)
{
    const auto kept = m_answers.constFind(elements);
    if (kept != m_answers.constEnd())
        return *kept;
    // The raw text is the key, so "fault,faults" and "faults,fault" take two places. With 16 kept,
    // the next new text empties the table and starts it again with one entry.
    if (m_answers.size() >= maximumKeptAnswers)
        m_answers.clear();
    const QByteArray made = VelaApiResponse::json(VelaStatusElements::select(m_status, elements));
    m_answers.insert(elements, made);
    return made;
}

// The same text again changes nothing, and keeps the answers made.
void VelaStatusHandler::setOwnValue(const QString& key, const QString& value)
{
    const auto current = m_status.constFind(key);
    // The cast is valid only for a variant that holds a QString, hence the type check first:
    // merge() may have put another type under this key.
    if (current != m_status.constEnd() && current->userType() == QMetaType::QString
        && *static_cast<const QString*>(current->constData()) == value)
        return;
    m_status.insert(key, value);
    m_answers.clear();
}

QByteArray VelaStatusHandler::command(QIODevice* body)
{
    const VelaJsonBody json(body);
    if (!json)
        return json.refusal();
    const QVariantMap request = json.object();
    const QString cmd = request.value("cmd").toString();
    if (cmd == "enableService" || cmd == "disableService") {
        emit enableService(cmd == "enableService");
        return VelaApiResponse::noContent();
    }
    if (cmd == "restartService") {
        emit restartRequested();
        return VelaApiResponse::noContent();
    }
    // With an empty order enqueueJob() does not call setOrder(); the order.json among the files is
    // stored in the session like the others.
    if (cmd == "testPrint")
        return enqueueJob(request, testPrintFiles, QVariantList());
    if (cmd == "calibration")
        return enqueueJob(request, calibrationFiles, calibrationOrder());
    // The cutter driver decides what the other commands do and ignores those it does not know.
    emit executeCommand(cmd);
    return VelaApiResponse::noContent();
}

QByteArray VelaStatusHandler::enqueueJob(const QVariantMap& request, const QStringList& files,
                                         const QVariantList& order)
{
    // Without a login check create() goes straight to open(), which does not return null, as
    // enqueueJob() requires. A job that fails to reach the queue is answered as a bad order.
    if (!m_sessions.enqueueJob(m_sessions.create(request, files, false), order))
        return VelaApiResponse::error(VelaApiError::BadOrder);
    return VelaApiResponse::noContent();
}
