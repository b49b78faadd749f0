// vela-accounts: manages the logins and API clients that may open sessions with the service.
// Passwords come from the terminal without echo (or as one line on standard input), never from the
// command line; access keys are shown once, when they are made, and only their digest is kept.

#include "VelaCredentials.h"
#include "VelaIdentity.h"
#include "VelaPlatformDefaults.h"

#include <QCoreApplication>
#include <QStringList>

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Edits the stored logins and API clients from the command line. main passes the arguments to run,
// which settles help, version and malformed command lines first, then initialises libsodium,
// creates one credentials object and hands it to the function for the command. That function does
// the work, prints the outcome and returns the exit code that ends the process. Passwords pass
// from the terminal or a pipe through wiping buffers before they reach the credentials object.
enum ExitCode { Success = 0, Failure = 1, BadUsage = 2 };

// Goes to standard output when help is asked for and to standard error after a mistake. The
// command-line tests expect it to begin with "Usage: ".
const char* const usageText =
    "Usage: vela-accounts COMMAND [ARGUMENT]\n"
    "\n"
    "Commands:\n"
    "  add-account [--operator] LOGIN\n"
    "                               add a kiosk account (with --operator an operator account),\n"
    "                               or set a new password and role for it; the password is read\n"
    "                               from the terminal, or as one line from standard input\n"
    "  remove-account LOGIN         remove an account\n"
    "  list-accounts                list the logins, operators marked \"operator\"\n"
    "  add-client DESCRIPTION       add an API client and print its new access key once\n"
    "  remove-client KEY-OR-PREFIX  remove the client with this access key or fingerprint prefix\n"
    "  list-clients                 list the clients' fingerprints and descriptions\n"
    "  help                         print this help\n"
    "  --version                    print the version\n"
    "\n"
    "The entries are kept in the settings file of the service of the user running this command.\n";

void printError(const QString& message)
{
    std::fprintf(stderr, "vela-accounts: %s\n", qUtf8Printable(message));
}

// Returns the code so that a caller can report and leave in one statement. The empty line between
// message and usage is part of what the tests match.
int badUsage(const QString& message)
{
    printError(message);
    std::fputs("\n", stderr);
    std::fputs(usageText, stderr);
    return BadUsage;
}

// Wipes what it held, so that the secret does not linger in freed memory.
struct SecretLine
{
    std::string text;
    // sodium_memzero is used because a compiler may drop an ordinary memset on memory that is
    // about to be released. An empty text is fine: the size is then 0.
    ~SecretLine() { sodium_memzero(&text[0], text.size()); }
};

// False means that nothing could be read. A last line without a newline still counts, since
// getline fails only when it extracts no characters at all.
bool readLine(SecretLine& line)
{
    if (!std::getline(std::cin, line.text))
        return false;
    // Input with Windows line ends arrives as "abc\r" and becomes "abc"; without this the stored
    // password would differ from the one typed at a terminal.
    if (!line.text.empty() && line.text.back() == '\r')
        line.text.pop_back();
    return true;
}

// Echo goes off before the prompt appears, so nothing typed after the prompt can be shown.
bool readHiddenLine(const char* prompt, SecretLine& line)
{
    termios saved;
    // Fails when standard input is no terminal; saved then holds nothing usable, and the later
    // restore is skipped as well.
    const bool canHide = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (canHide) {
        // Works on a copy, so that echo is the one setting changed and the original can be put
        // back exactly.
        termios hidden = saved;
        hidden.c_lflag &= tcflag_t(~ECHO);
        // TCSAFLUSH also discards input typed but not yet read, so keys pressed while echo was
        // still on do not become part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    // The result is kept instead of returned at once, because the terminal must get its settings
    // back even when reading fails.
    const bool read = readLine(line);
    if (canHide)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the cursor is still on the prompt's line.
    std::fputs("\n", stderr);
    return read;
}

// The password from the terminal (asked twice), or the first line of standard input.
bool readPassword(QByteArray& password)
{
    SecretLine first;
    // Piped input is taken once, with no prompt and no repetition.
    if (!isatty(STDIN_FILENO)) {
        if (!readLine(first)) {
            printError("no password on standard input");
            return false;
        }
    } else {
        SecretLine second;
        // End of input at the first prompt skips the second. Both buffers are wiped on every way
        // out of this function.
        if (!readHiddenLine("Password: ", first) || !readHiddenLine("Repeat password: ", second))
            return false;
        if (first.text != second.text) {
            printError("the passwords differ");
            return false;
        }
    }
    // Applies to both sources: a piped empty line is read successfully and is refused here.
    if (first.text.empty()) {
        printError("the password must not be empty");
        return false;
    }
    // Copies the bytes as they came, without a text conversion. SecretLine wipes just its own
    // buffer, so the caller has to wipe this copy.
    password = QByteArray(first.text.data(), int(first.text.size()));
    return true;
}

int addAccount(VelaCredentials& credentials, const QString& login, VelaCredentials::Role role)
{
    QByteArray password;
    // Asked for before the credentials are touched, so a mistyped repetition leaves an existing
    // account as it was.
    if (!readPassword(password))
        return Failure;
    // Must be asked before the account is added; afterwards the login would be listed in either
    // case, and a new account would be reported as a changed password.
    const bool existed = credentials.accounts().contains(login);
    const bool added = credentials.addAccount(login, password, role);
    // Stands ahead of the check, so the password is wiped whether or not it could be stored.
    sodium_memzero(password.data(), size_t(password.size()));
    if (!added) {
        printError(QString("could not store the account '%1'").arg(login));
        return Failure;
    }
    const char* const kind = role == VelaCredentials::Role::Operator ? "operator account" : "account";
    if (existed)
        std::printf("Password of %s '%s' changed.\n", kind, qUtf8Printable(login));
    else
        std::printf("%s '%s' added.\n", role == VelaCredentials::Role::Operator ? "Operator account" : "Account",
                    qUtf8Printable(login));
    return Success;
}

int removeAccount(VelaCredentials& credentials, const QString& login)
{
    // Tells a mistyped login apart from a removal that failed.
    if (!credentials.accounts().contains(login)) {
        printError(QString("there is no account '%1'").arg(login));
        return Failure;
    }
    if (!credentials.removeAccount(login)) {
        printError(QString("could not remove the account '%1'").arg(login));
        return Failure;
    }
    std::printf("Account '%s' removed.\n", qUtf8Printable(login));
    return Success;
}

int listAccounts(VelaCredentials& credentials)
{
    for (const QString& login : credentials.accounts()) {
        const bool isOperator = credentials.role(login) == VelaCredentials::Role::Operator;
        std::printf("%s%s\n", qUtf8Printable(login), isOperator ? "  operator" : "");
    }
    return Success;
}

// The key alone goes to standard output and the remarks go to standard error, so redirecting the
// output captures exactly the key.
int addClient(VelaCredentials& credentials, const QString& description)
{
    const QString key = credentials.addClient(description);
    if (key.isEmpty()) {
        printError(QString("could not store the client '%1'").arg(description));
        return Failure;
    }
    std::printf("%s\n", qUtf8Printable(key));
    // Standard output is buffered when redirected; flushing hands over the key before the remark
    // that it is not shown again.
    std::fflush(stdout);
    // Built from the new key just to obtain its fingerprint, without searching the stored clients.
    const VelaCredentials::Client client{VelaCredentials::keyDigest(key), description};
    std::fprintf(stderr, "Client '%s' added, fingerprint %s. This is the only time its access key is shown.\n",
                 qUtf8Printable(description), qUtf8Printable(client.fingerprint()));
    return Success;
}

int removeClient(VelaCredentials& credentials, const QString& keyOrPrefix)
{
    const QList<VelaCredentials::Client> matches = credentials.findClients(keyOrPrefix);
    if (matches.isEmpty()) {
        // The length decides which message is printed, not whether a client matches; that was
        // settled by findClients.
        printError(keyOrPrefix.size() < VelaCredentials::minimumPrefixLength
                       ? QString("give the access key or at least %1 characters of the fingerprint")
                             .arg(VelaCredentials::minimumPrefixLength)
                       : QString("no client has the key or fingerprint '%1'").arg(keyOrPrefix));
        return Failure;
    }
    // An ambiguous prefix removes nothing, rather than whichever client comes first.
    if (matches.size() > 1) {
        printError(
            QString("'%1' matches %2 clients; give more of the fingerprint").arg(keyOrPrefix).arg(matches.size()));
        return Failure;
    }
    const VelaCredentials::Client& client = matches.first();
    // Removes by the digest of the one match, not by the prefix that was typed.
    if (!credentials.removeClient(client.keyDigest)) {
        printError(QString("could not remove the client %1").arg(client.fingerprint()));
        return Failure;
    }
    std::printf("Client %s '%s' removed.\n", qUtf8Printable(client.fingerprint()), qUtf8Printable(client.description));
    return Success;
}

int listClients(VelaCredentials& credentials)
{
    for (const VelaCredentials::Client& client : credentials.clients())
        std::printf("%s  %s\n", qUtf8Printable(client.fingerprint()), qUtf8Printable(client.description));
    return Success;
}

// Takes the list by value because the option is cut out of it before the arguments are counted:
// "add-account --operator orla" shrinks to two entries and passes the size check below. With
// another command the option stays and counts as an argument.
int run(QStringList arguments)
{
    // Only add-account takes the option; anywhere else it is an argument like any other.
    const bool asOperator = arguments.value(0) == "add-account" && arguments.removeAll("--operator") > 0;
    if (arguments.isEmpty())
        return badUsage("no command given");
    const QString& command = arguments.first();
    if (command == "help" || command == "-h" || command == "--help" || command == "-help") {
        std::fputs(usageText, stdout);
        return Success;
    }
    if (command == "--version") {
        std::printf("vela-accounts %s\n", qUtf8Printable(VelaIdentity::version()));
        return Success;
    }
    const bool takesArgument = command == "add-account" || command == "remove-account" || command == "add-client"
        || command == "remove-client";
    const bool takesNone = command == "list-accounts" || command == "list-clients";
    if (!takesArgument && !takesNone)
        return badUsage(QString("unknown command '%1'").arg(command));
    // The size includes the command itself, hence 2 or 1. Reading at(1) is within range, because a
    // differing size has already decided the condition.
    if (arguments.size() != (takesArgument ? 2 : 1) || (takesArgument && arguments.at(1).isEmpty())) {
        return badUsage(takesArgument ? QString("'%1' takes exactly one non-empty argument").arg(command)
                                      : QString("'%1' takes no argument").arg(command));
    }
    // A result of 1 means that the library was already initialised, so only negative values are
    // failures.
    if (sodium_init() < 0) {
        printError("libsodium could not be initialised");
        return Failure;
    }

    VelaCredentials credentials;
    const QString argument = arguments.value(1);
    if (command == "add-account")
        return addAccount(credentials, argument,
                          asOperator ? VelaCredentials::Role::Operator : VelaCredentials::Role::Kiosk);
    if (command == "remove-account")
        return removeAccount(credentials, argument);
    if (command == "list-accounts")
        return listAccounts(credentials);
    if (command == "add-client")
        return addClient(credentials, argument);
    if (command == "remove-client")
        return removeClient(credentials, argument);
    // Only list-clients is left here, since unknown commands were refused above. A new command
    // needs its own branch before this line, or it would list the clients.
    return listClients(credentials);
}

} // namespace

int main(int argc, char** argv)
{
    // The settings file holds the credentials' verifiers.
    closeVelaFilesToOthers();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("vela-accounts");
    return run(QCoreApplication::arguments().mid(1));
}
