/*
 * Checks values against the descriptor of one setting and words its type and range for people.
 * validated() picks one of three private checkers by type (integer, boolean, text) and returns the
 * value in its stored form; for a refused one it builds the message from range() and shown().
 * defaultValue() takes the same path, so a default has the same form as a checked value. An
 * invalid QVariant is the sign of failure throughout, while false, 0 and the text of an empty list
 * are valid results.
 */
#include "VelaSetting.h"

#include "VelaSettings.h"

#include <QDir>
#include <QRegularExpression>

#include <cmath>

namespace {

// Long enough for any path a kiosk uses, short enough to keep a pasted document out.
constexpr int maximumTextLength = 4096;

// Words a refused value for the error message. Maps and lists are named by kind only, as
// toString() gives nothing for them; a text over 40 characters is cut to its first 40 and "...".
QString shown(const QVariant& value)
{
    if (value.type() == QVariant::Map || value.type() == QVariant::List)
        return QStringLiteral("a JSON ") + (value.type() == QVariant::Map ? "object" : "array");
    if (value.isNull())
        return QStringLiteral("null");
    const QString text = value.toString();
    return "'" + (text.size() > 40 ? text.left(40) + "..." : text) + "'";
}

bool isText(const QVariant& value)
{
    return value.type() == QVariant::String || value.type() == QVariant::ByteArray;
}

} // namespace

QString VelaSetting::typeName() const
{
    switch (type) {
    case Integer:
    case IntegerText:
        return QStringLiteral("integer");
    case Boolean:
        return QStringLiteral("boolean");
    case Directory:
        return QStringLiteral("directory");
    case UsbDevice:
        return QStringLiteral("USB device id");
    case Name:
        return QStringLiteral("name");
    case AddressList:
        return QStringLiteral("address list");
    case HostList:
        return QStringLiteral("host name list");
    }
    return QString();
}

QVariant VelaSetting::defaultValue() const
{
    // A directory's default keeps the ${NAME} reference of basePath(), to be expanded at use.
    // validated() gives the rest their stored form: "168" becomes a number for an Integer and
    // stays text for an IntegerText.
    const QString text = QLatin1String(defaultText);
    return validated(type == Directory ? VelaSettings::basePath() + text : text);
}

QString VelaSetting::range() const
{
    switch (type) {
    case Integer:
    case IntegerText:
        return QStringLiteral("a whole number from %1 to %2").arg(minimum).arg(maximum);
    case Boolean:
        return QStringLiteral("true or false");
    case Directory:
        return QStringLiteral("an absolute directory path of 1 to %1 characters").arg(maximumTextLength);
    case UsbDevice:
        return QStringLiteral("a vendor and a product id of 1 to 4 hexadecimal digits each, "
                              "joined by a colon");
    case Name:
        return QStringLiteral("a name of 1 to %1 letters, digits, '_' or '-'").arg(maximum);
    case AddressList:
        return QStringLiteral("IP addresses or subnets separated by commas, at most %1 characters").arg(maximum);
    case HostList:
        return QStringLiteral("host names separated by commas, at most %1 characters").arg(maximum);
    }
    return QString();
}

QVariant VelaSetting::validated(const QVariant& value, QString* problem) const
{
    QVariant result;
    switch (type) {
    case Integer:
        result = validatedInteger(value);
        break;
    case IntegerText:
        result = validatedInteger(value);
        // Going through the number drops spaces, a plus sign and leading zeros: " +007 " is kept
        // as "7" where the range allows 7.
        if (result.isValid())
            result = result.toString();
        break;
    case Boolean:
        result = validatedBoolean(value);
        break;
    case Directory:
    case UsbDevice:
    case Name:
        result = validatedText(value);
        break;
    case AddressList:
    case HostList:
        // QSettings reads an unquoted list with commas as a list of texts.
        result = validatedText(value.type() == QVariant::StringList ? value.toStringList().join(',') : value);
        break;
    }
    if (!result.isValid() && problem)
        *problem = QStringLiteral("must be %1, not %2").arg(range(), shown(value));
    return result;
}

QVariant VelaSetting::validatedInteger(const QVariant& value) const
{
    qint64 number = 0;
    if (isText(value)) {
        // With at most ten digits toLongLong() cannot overflow.
        static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]{1,10}$"));
        const QString text = value.toString().trimmed();
        if (!digits.match(text).hasMatch())
            return QVariant();
        number = text.toLongLong();
    } else if (value.type() == QVariant::Int || value.type() == QVariant::LongLong || value.type() == QVariant::UInt
               || value.type() == QVariant::ULongLong || value.type() == QVariant::Double) {
        const double real = value.toDouble();
        // A number out of JSON is a double: 168.0 passes, 168.5 does not. Infinity equals its own
        // floor and so needs its own test; the bound of 1e10 keeps the cast to qint64 defined.
        if (!std::isfinite(real) || real != std::floor(real) || std::fabs(real) > 1e10)
            return QVariant();
        number = qint64(real);
    } else {
        return QVariant();
    }
    // Compared before narrowing: cast to int first, 4294967297 would wrap to 1 and could pass.
    if (number < minimum || number > maximum)
        return QVariant();
    return int(number);
}

QVariant VelaSetting::validatedBoolean(const QVariant& value)
{
    if (value.type() == QVariant::Bool)
        return value.toBool();
    if (isText(value)) {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return false;
        return QVariant();
    }
    // Only exactly 0 and 1 count: 1.0 is true, while 2 or 0.5 falls through to the invalid result.
    if (value.type() == QVariant::Int || value.type() == QVariant::LongLong || value.type() == QVariant::Double) {
        const double number = value.toDouble();
        if (number == 0 || number == 1)
            return number == 1;
    }
    return QVariant();
}

QVariant VelaSetting::validatedText(const QVariant& value) const
{
    if (!isText(value))
        return QVariant();
    const QString text = value.toString();
    static const QRegularExpression usbDevice(QStringLiteral("^[0-9A-Fa-f]{1,4}:[0-9A-Fa-f]{1,4}$"));
    // No slash is let in, because QSettings would take it as the start of a subgroup.
    static const QRegularExpression groupName(QStringLiteral("^[A-Za-z0-9_-]+$"));
    static const QRegularExpression control(QStringLiteral("[\\x00-\\x1f\\x7f]"));
    // This pattern and the next also match empty text, which stands for an empty list.
    static const QRegularExpression addresses(QStringLiteral("^[0-9A-Fa-f:./, ]*$"));
    static const QRegularExpression hosts(QStringLiteral("^([A-Za-z0-9.-]+( *, *[A-Za-z0-9.-]+)*)?$"));
    switch (type) {
    case UsbDevice:
        return usbDevice.match(text).hasMatch() ? QVariant(text) : QVariant();
    case Name:
        return text.size() <= maximum && groupName.match(text).hasMatch() ? QVariant(text) : QVariant();
    case AddressList:
        return text.size() <= maximum && addresses.match(text).hasMatch() ? QVariant(text) : QVariant();
    case HostList:
        return text.size() <= maximum && hosts.match(text).hasMatch() ? QVariant(text) : QVariant();
    default:
        break;
    }
    // Only a Directory gets this far. Its text is returned with the ${NAME} references in place;
    // expandPath() serves just for the test below, so the stored path keeps following the
    // environment.
    if (text.isEmpty() || text.size() > maximumTextLength || control.match(text).hasMatch())
        return QVariant();
    // Relative to wherever the process runs, an empty expansion even the whole file system.
    if (type == Directory && !QDir::isAbsolutePath(VelaSettings::expandPath(text)))
        return QVariant();
    return text;
}
