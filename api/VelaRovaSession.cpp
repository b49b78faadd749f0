/*
 * Keeps a print job as a folder on disk, with its values and its expiry in memory. The constructor
 * makes the folder, storeFile(), adoptFile() and setOrder() fill it, and enqueue() moves it as a
 * whole into the queue directory. m_enqueued records who owns the folder: until it is set the
 * destructor removes the folder, afterwards it belongs to the queue. Files get their final names
 * by a rename, so a half-written one does not appear under them.
 */
#include "VelaRovaSession.h"

#include "VelaApiLog.h"
#include "VelaDurable.h"
#include "VelaJsonWriter.h"
#include "VelaOwnFolder.h"
#include "VelaSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>
#include <QUuid>
#include <QtDebug>

#include <cstdio>

namespace {

QString sessionDirectory()
{
    return VelaSettings::instance()->sessionDirectory();
}

QString queueDirectory()
{
    return VelaSettings::instance()->queueDirectory();
}

// Writes through a temporary file, so that a failed write leaves an older file of the name intact.
bool writeWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write, as on a full disk, must not be committed, or it would replace a good file
    // with a cut one.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

VelaRovaSession::VelaRovaSession(QObject* parent, const VelaClock* clock)
    : QObject(parent)
    , m_clock(clock)
    , m_id(newSessionId())
    , m_sessionPath(sessionDirectory() + QDir::separator() + m_id)
    , m_validUntil(now().addSecs(m_timeoutSeconds))
{
    setObjectName(m_id);
    // A failure is only logged here. It shows again when storeFile() or setOrder() cannot write
    // and returns false.
    if (!QDir().mkpath(m_sessionPath))
        qCWarning(velaApi, "VelaRovaSession::VelaRovaSession() could not create '%s'", qUtf8Printable(m_sessionPath));
}

VelaRovaSession::~VelaRovaSession()
{
    if (!m_enqueued)
        VelaOwnFolder::remove(m_sessionPath);
}

QString VelaRovaSession::id() const
{
    return m_id;
}

QDateTime VelaRovaSession::validUntil() const
{
    return m_validUntil;
}

void VelaRovaSession::touch()
{
    m_validUntil = now().addSecs(m_timeoutSeconds);
}

void VelaRovaSession::setOpenedBy(const QString& clientKeyDigest, bool operatorAccount)
{
    m_clientKeyDigest = clientKeyDigest;
    m_operator = operatorAccount;
}

QString VelaRovaSession::clientKeyDigest() const
{
    return m_clientKeyDigest;
}

bool VelaRovaSession::isOperator() const
{
    return m_operator;
}

QVariant VelaRovaSession::value(const QString& key) const
{
    return m_values.value(key);
}

void VelaRovaSession::setValue(const QString& key, const QVariant& value)
{
    m_values.insert(key, value);
}

// Replaces the whole map, including an "order" that setOrder() recorded.
void VelaRovaSession::setValues(const QVariantMap& values)
{
    m_values = values;
}

QVariantMap VelaRovaSession::values() const
{
    return m_values;
}

// Stays the path in the session directory even after enqueue(); from then on the folder is found
// at queueFolderPath().
QString VelaRovaSession::sessionPath() const
{
    return m_sessionPath;
}

QString VelaRovaSession::queueFolderPath() const
{
    return queueDirectory() + QDir::separator() + m_id;
}

bool VelaRovaSession::storeFile(const QString& name, const QByteArray& bytes)
{
    if (!writeWhole(m_sessionPath + QDir::separator() + name, bytes)) {
        qCWarning(velaApi, "VelaRovaSession::storeFile('%s', %d bytes) failed!", qUtf8Printable(name),
                  int(bytes.size()));
        return false;
    }
    qCDebug(velaApi, "VelaRovaSession::storeFile('%s', %d bytes)", qUtf8Printable(name), int(bytes.size()));
    return true;
}

bool VelaRovaSession::adoptFile(const QString& sessionPath, const QString& name, const QString& writtenFile)
{
    const QString target = sessionPath + QDir::separator() + name;
    // QFile::rename() refuses when the target exists, whereas rename() of POSIX replaces it in one
    // step. On failure the written file is deleted, so no stray upload moves to the queue with the
    // folder.
    if (std::rename(QFile::encodeName(writtenFile).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(writtenFile);
        return false;
    }
    return true;
}

bool VelaRovaSession::removeFile(const QString& name)
{
    return QFile::remove(m_sessionPath + QDir::separator() + name);
}

bool VelaRovaSession::setOrder(const QVariantList& order)
{
    touch();
    // The value is set before the file is written. After a false return the session already holds
    // the new order, while an older "order.json" is still in the folder.
    setValue("order", order);
    const QString path = m_sessionPath + QDir::separator() + "order.json";
    if (!writeWhole(path, VelaJsonWriter::write(QJsonValue(QJsonArray::fromVariantList(order))))) {
        qCWarning(velaApi, "VelaRovaSession::setOrder() could not write '%s'", qUtf8Printable(path));
        return false;
    }
    return true;
}

bool VelaRovaSession::enqueue()
{
    if (m_enqueued)
        return true;
    const QString target = queueFolderPath();
    // The move needs an existing parent directory. Should this fail, the rename below fails too
    // and reports it.
    QDir().mkpath(queueDirectory());
    // The names of the uploads and of "order.json" first: they move with the folder.
    if (!VelaDurable::syncDirectory(m_sessionPath))
        return false;
    // The folder appears in the queue complete or not at all. As a rename it needs both
    // directories on one file system.
    if (!QDir().rename(m_sessionPath, target)) {
        qCWarning(velaApi, "VelaRovaSession::enqueue() Moving from '%s' to '%s' failed!", qUtf8Printable(m_sessionPath),
                  qUtf8Printable(target));
        return false;
    }
    // The folder is in the queue whatever the disk says now: it is executed, and the client told so.
    VelaDurable::syncDirectory(target);
    // The folder's new name is an entry of the queue directory, which has to be synced separately
    // from the folder's own contents.
    VelaDurable::syncDirectory(queueDirectory());
    m_enqueued = true;
    qCDebug(velaApi, "Session enqueued!");
    return true;
}

bool VelaRovaSession::isEnqueued() const
{
    return m_enqueued;
}

QString VelaRovaSession::newSessionId()
{
    // The id also names the folder in the session and queue directories, so it must be unique
    // across restarts and a valid file name.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QDateTime VelaRovaSession::now() const
{
    return m_clock ? m_clock->now() : QDateTime::currentDateTime();
}
