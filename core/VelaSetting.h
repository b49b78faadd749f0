#pragma once

#include <QString>
#include <QVariant>

// One setting of the service: its key in the settings file and in the configuration map, its type,
// default and valid range, where it is kept and whether a change waits for the next start.
class VelaSetting
{
public:
    enum Type {
        // A whole number from minimum to maximum, also when written as text ("168").
        Integer,
        // A whole number kept and reported as text, as the cutter takes it into its commands.
        IntegerText,
        // true or false, also written as text ("true", "false") or as 1 and 0.
        Boolean,
        // An absolute directory; ${NAME} references to environment variables are expanded at use.
        // Directories come from the settings file only, never from the API.
        Directory,
        // A vendor and a product id in hexadecimal, separated by a colon ("f1e7:5c04").
        UsbDevice,
        // A name of letters, digits, '_' and '-'; it names a group of the settings file.
        Name,
        // IP addresses and subnets ("10.20.0.0/16") separated by commas; may be empty.
        AddressList,
        // Host names separated by commas; set in the settings file only, as it widens who may
        // reach the service.
        HostList,
    };
    enum Scope {
        Global,
        // Kept in the group of the active hardware setup.
        HardwareSetup,
    };

    const char* key;
    // The key in the configuration map of the API; null where the map has none.
    const char* mapKey;
    Type type;
    Scope scope;
    // As stored in the file; a directory's default is this text below VelaSettings::basePath().
    const char* defaultText;
    int minimum;
    int maximum;
    bool needsRestart;
    // One line for the operator.
    const char* summary;

    QString name() const { return QLatin1String(key); }
    // Whether only the settings file sets it: a folder named over the API could make the service
    // serve, sweep or empty any folder it may reach.
    bool fileOnly() const { return type == Directory || type == HostList; }
    QString typeName() const;
    QVariant defaultValue() const;
    // The valid values in words, as error messages and the manual name them.
    QString range() const;
    // Checks a value as the API or the settings file hands it over. A valid value is returned in the
    // form it is stored in; an invalid one gives a null variant and, in problem, what is wrong
    // ("must be true or false, not 'maybe'"), for the caller to put after the key it knows.
    QVariant validated(const QVariant& value, QString* problem = nullptr) const;

private:
    QVariant validatedInteger(const QVariant& value) const;
    static QVariant validatedBoolean(const QVariant& value);
    QVariant validatedText(const QVariant& value) const;
};
