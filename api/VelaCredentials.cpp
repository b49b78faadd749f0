/*
 * Manages the accounts and client keys in the settings file and decides whether a login is
 * accepted. Both lists go through the same read(), write() and remove(), with a Table naming the
 * array and fields to use. A change reads the whole list, alters it in memory and writes it back
 * whole. A login first collects the stored facts in prepareLogin(), which uses the shared
 * QSettings object, and then runs the slow password hash in accepts(), which works on that copy
 * alone and needs no access to the store.
 */
#include "VelaCredentials.h"

#include "VelaApiLog.h"
#include "VelaIdentity.h"

#include <QFile>
#include <QUuid>

#include <QtDebug>
#include <algorithm>

#include <sodium.h>

namespace {

bool sodiumReady()
{
    // Initialised once, on the first call, even if several threads arrive together. sodium_init()
    // returns 1 when the library was already initialised, so only a negative result is a failure.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        qCCritical(velaApi, "VelaCredentials: libsodium could not be initialised");
    return ready;
}

QByteArray makeVerifier(const QByteArray& password)
{
    // The result is a zero-terminated string that carries its own salt and cost limits, so
    // verifiers made earlier keep working if the limits here are changed. An empty result means
    // that the hash failed, for instance for lack of memory.
    char verifier[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(verifier, password.constData(), quint64(password.size()),
                              crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                              crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return QByteArray();
    return QByteArray(verifier);
}

bool verifierAccepts(const QByteArray& verifier, const QByteArray& password)
{
    return crypto_pwhash_str_verify(verifier.constData(), password.constData(), quint64(password.size())) == 0;
}

// Checked against unknown logins, so that a wrong login costs as much time as a wrong password.
const QByteArray& decoyVerifier()
{
    // Made once per process from 32 random bytes, written as 64 hexadecimal characters. It uses
    // the same cost limits as real verifiers, which is what makes the checks take alike; changing
    // the limits for one alone would tell known logins from unknown ones.
    static const QByteArray verifier = [] {
        unsigned char secret[32];
        randombytes_buf(secret, sizeof secret);
        return makeVerifier(QByteArray(reinterpret_cast<const char*>(secret), sizeof secret).toHex());
    }();
    return verifier;
}

// A version 4 UUID from libsodium's generator.
QString randomKey()
{
    QByteArray bytes(16, '\0');
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    // The high four bits become the version, 4, and the top two bits of byte 8 the variant, 10. A
    // random 0xff turns into 0x4f here and into 0xbf there, which leaves 122 random bits.
    bytes[6] = char((bytes[6] & 0x0f) | 0x40);
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces);
}

// Kiosk accounts keep the entry they had before roles existed: only an operator's names its role.
const QString operatorRole = QStringLiteral("operator");

bool digestsEqual(const QByteArray& a, const QByteArray& b)
{
    // sodium_memcmp() takes one length for both sides, so the sizes must match first. It does not
    // stop at the first difference, so its duration does not show how much of a digest was right.
    return a.size() == b.size() && sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace

QString VelaCredentials::Client::fingerprint() const
{
    return keyDigest.left(fingerprintLength);
}

VelaCredentials::VelaCredentials()
    : m_store(QSettings::IniFormat, QSettings::UserScope, VelaIdentity::settingsOrganization(),
              VelaIdentity::settingsApplication())
{
}

struct VelaCredentials::Table
{
    const char* array;
    const char* idField;
    const char* valueField;
    const char* roleField; // none for the clients
};

const VelaCredentials::Table VelaCredentials::accountTable{"apiAccounts", "login", "verifier", "role"};
const VelaCredentials::Table VelaCredentials::clientTable{"apiClients", "keyDigest", "description", nullptr};

bool VelaCredentials::addAccount(const QString& login, const QByteArray& password, Role role)
{
    if (login.isEmpty() || password.isEmpty() || !sodiumReady())
        return false;
    // Derived before the list is read, so a failure leaves the stored accounts as they were.
    const QByteArray verifier = makeVerifier(password);
    if (verifier.isEmpty()) {
        qCWarning(velaApi, "VelaCredentials::addAccount('%s') could not derive a verifier", qUtf8Printable(login));
        return false;
    }
    const Entry entry{login, QString::fromLatin1(verifier), role == Role::Operator ? operatorRole : QString()};
    QList<Entry> accounts = read(accountTable);
    bool replaced = false;
    for (Entry& account : accounts) {
        if (account.id == login) {
            // Replaces the whole entry, role included: adding an operator again without naming a
            // role makes it a kiosk account.
            account = entry;
            replaced = true;
        }
    }
    if (!replaced)
        accounts.append(entry);
    return write(accountTable, accounts);
}

bool VelaCredentials::removeAccount(const QString& login)
{
    return remove(accountTable, login);
}

QStringList VelaCredentials::accounts()
{
    QStringList logins;
    for (const Entry& account : read(accountTable))
        logins.append(account.id);
    return logins;
}

VelaCredentials::Role VelaCredentials::role(const QString& login)
{
    for (const Entry& account : read(accountTable)) {
        if (account.id == login && account.role == operatorRole)
            return Role::Operator;
    }
    return Role::Kiosk;
}

QString VelaCredentials::addClient(const QString& description)
{
    if (!sodiumReady())
        return QString();
    const QString key = randomKey();
    QList<Entry> all = read(clientTable);
    all.append({keyDigest(key), description, QString()});
    // The key is handed out only once its digest has been written, so a caller never gets a key
    // that the file does not know.
    return write(clientTable, all) ? key : QString();
}

QList<VelaCredentials::Client> VelaCredentials::findClients(const QString& keyOrPrefix)
{
    const QList<Client> all = clients();
    const QString digest = keyDigest(keyOrPrefix);
    for (const Client& client : all) {
        // A complete key is matched by its digest and ends the search with one client. Otherwise
        // the text is taken as the start of a digest, and since several can match, the caller has
        // to deal with more than one result.
        if (client.keyDigest == digest)
            return {client};
    }
    QList<Client> matches;
    if (keyOrPrefix.size() < minimumPrefixLength)
        return matches;
    for (const Client& client : all) {
        if (client.keyDigest.startsWith(keyOrPrefix, Qt::CaseInsensitive))
            matches.append(client);
    }
    return matches;
}

bool VelaCredentials::removeClient(const QString& keyDigest)
{
    return remove(clientTable, keyDigest);
}

QList<VelaCredentials::Client> VelaCredentials::clients()
{
    QList<Client> result;
    for (const Entry& client : read(clientTable))
        result.append({client.id, client.value});
    return result;
}

bool VelaCredentials::checkLogin(const QString& login, const QString& password, const QString& accessKey,
                                 QString* clientDescription)
{
    const LoginCheck check = prepareLogin(login, accessKey);
    if (!accepts(check, password))
        return false;
    if (clientDescription)
        *clientDescription = check.clientDescription;
    return true;
}

VelaCredentials::LoginCheck VelaCredentials::prepareLogin(const QString& login, const QString& accessKey)
{
    LoginCheck check;
    // The check returned here has an empty verifier, which accepts() always refuses.
    if (!sodiumReady())
        return check;
    const QByteArray presentedDigest = QByteArray::fromHex(keyDigest(accessKey).toLatin1());
    for (const Client& client : clients()) {
        // Compared as bytes, so the case of the stored hexadecimal digits does not matter. The
        // loop goes on after a match, and its length does not tell where the client stands in the
        // list.
        if (digestsEqual(QByteArray::fromHex(client.keyDigest.toLatin1()), presentedDigest)) {
            check.clientKnown = true;
            check.clientDescription = client.description;
            check.clientKeyDigest = client.keyDigest;
        }
    }
    for (const Entry& account : read(accountTable)) {
        if (account.id == login) {
            check.verifier = account.value.toLatin1();
            check.role = account.role == operatorRole ? Role::Operator : Role::Kiosk;
        }
    }
    // An account stored with an empty verifier counts as unknown too and is checked against the
    // decoy.
    check.loginKnown = !check.verifier.isEmpty();
    if (!check.loginKnown)
        check.verifier = decoyVerifier();
    return check;
}

// An unknown login is checked against the decoy, so that it costs as much time as a wrong password.
bool VelaCredentials::accepts(const LoginCheck& check, const QString& password)
{
    if (check.verifier.isEmpty())
        return false;
    const bool passwordAccepted = verifierAccepts(check.verifier, password.toUtf8());
    // The flags are looked at only after the hash has run. Testing them first would answer an
    // unknown login or client much faster than a wrong password.
    return passwordAccepted && check.loginKnown && check.clientKnown;
}

QString VelaCredentials::keyDigest(const QString& accessKey)
{
    const QByteArray key = accessKey.toUtf8();
    unsigned char digest[crypto_hash_sha256_BYTES];
    // The key is hashed exactly as given, without trimming or changing case, so the same UUID in
    // capitals gives another digest. The result is 64 hexadecimal characters.
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(key.constData()), quint64(key.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

QList<VelaCredentials::Entry> VelaCredentials::read(const Table& table)
{
    // Picks up what another process has written to the file since the last read.
    m_store.sync();
    QList<Entry> entries;
    const int count = m_store.beginReadArray(table.array);
    for (int i = 0; i < count; ++i) {
        m_store.setArrayIndex(i);
        const QString role = table.roleField ? m_store.value(table.roleField).toString() : QString();
        entries.append({m_store.value(table.idField).toString(), m_store.value(table.valueField).toString(), role});
    }
    m_store.endArray();
    return entries;
}

bool VelaCredentials::write(const Table& table, const QList<Entry>& entries)
{
    // Old entries have to go first, because setValue() overwrites only the fields it is given.
    // Otherwise a kiosk account moving into the place of a removed operator would inherit the role
    // left there, as its own entry writes none.
    m_store.remove(table.array);
    m_store.beginWriteArray(table.array, entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        m_store.setArrayIndex(i);
        m_store.setValue(table.idField, entries.at(i).id);
        m_store.setValue(table.valueField, entries.at(i).value);
        if (table.roleField && !entries.at(i).role.isEmpty())
            m_store.setValue(table.roleField, entries.at(i).role);
    }
    m_store.endArray();
    return store();
}

bool VelaCredentials::remove(const Table& table, const QString& id)
{
    QList<Entry> entries = read(table);
    const int before = entries.size();
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.id == id; }),
                  entries.end());
    // An id that matches nothing gives false without writing the file.
    return entries.size() != before && write(table, entries);
}

bool VelaCredentials::store()
{
    // Forces the write now, so that status() reports its outcome and the file exists when its
    // permissions are set.
    m_store.sync();
    if (m_store.status() != QSettings::NoError) {
        qCWarning(velaApi, "VelaCredentials: could not write '%s'", qUtf8Printable(m_store.fileName()));
        return false;
    }
    // Verifiers resist guessing, but nobody else needs to read them.
    QFile::setPermissions(m_store.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}
