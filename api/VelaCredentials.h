#pragma once

#include <QByteArray>
#include <QList>
#include <QSettings>
#include <QString>
#include <QStringList>

// The accounts and API clients allowed to open sessions, kept in the service's settings file.
// Neither a password nor an access key is ever stored: an account keeps an Argon2id verifier
// (libsodium's crypto_pwhash_str), a client keeps the SHA-256 digest of its key. The file is read
// again at every check, so entries added while the service runs count from the next login on.
// An account is a kiosk account, which orders, or an operator account, whose sessions may also
// steer the machine and read what customers ordered; an entry without a role is a kiosk account.
class VelaCredentials
{
public:
    enum class Role { Kiosk, Operator };

    struct Client
    {
        QString keyDigest; // lower-case hexadecimal SHA-256 of the access key
        QString description;

        // A short, non-secret handle for listing and removing the client.
        QString fingerprint() const;
    };

    VelaCredentials();

    // Adds the account or replaces the password and the role of an existing one.
    bool addAccount(const QString& login, const QByteArray& password, Role role = Role::Kiosk);
    bool removeAccount(const QString& login);
    QStringList accounts();
    // The role of the account login (Kiosk for an unknown one).
    Role role(const QString& login);

    // Creates a client with a new random access key and returns the key; it is not kept anywhere.
    QString addClient(const QString& description);
    // The client whose key is keyOrPrefix, or else the clients whose fingerprint starts with it
    // (at least minimumPrefixLength characters; a longer part of the digest matches too).
    QList<Client> findClients(const QString& keyOrPrefix);
    bool removeClient(const QString& keyDigest);
    QList<Client> clients();

    // True when accessKey belongs to a client and the account login accepts password; the
    // client's description is stored in clientDescription. Runs in constant time in the secrets.
    bool checkLogin(const QString& login, const QString& password, const QString& accessKey,
                    QString* clientDescription);

    // A login check in two steps: what the settings file says about the login and the key (read
    // in the thread that owns the credentials), then the password check itself, which costs the
    // same time for an unknown login and runs in any thread.
    struct LoginCheck
    {
        QByteArray verifier;
        bool loginKnown = false;
        bool clientKnown = false;
        QString clientDescription;
        QString clientKeyDigest; // of the presented key, when it belongs to a client
        Role role = Role::Kiosk;
    };
    LoginCheck prepareLogin(const QString& login, const QString& accessKey);
    static bool accepts(const LoginCheck& check, const QString& password);

    static QString keyDigest(const QString& accessKey);
    static constexpr int fingerprintLength = 12;
    static constexpr int minimumPrefixLength = 4;

private:
    // An account or a client as the settings file keeps it: the field it is found by (login or key
    // digest), its other field (verifier or description) and, for an operator account, its role.
    struct Entry
    {
        QString id;
        QString value;
        QString role;
    };
    // Where the settings file keeps a list of entries.
    struct Table;
    static const Table accountTable;
    static const Table clientTable;

    QList<Entry> read(const Table& table);
    // Replaces the whole list and writes the file.
    bool write(const Table& table, const QList<Entry>& entries);
    bool remove(const Table& table, const QString& id);
    bool store();

    QSettings m_store;
};
