#pragma once

#include <QString>

// The system's log, where an administrator looks first (journalctl -u vela-service): through the
// journal with structured fields where its socket is reachable, else as a plain syslog line.
// Both sockets may be named by the environment (VELA_JOURNAL_SOCKET, VELA_SYSLOG_SOCKET), so a
// test can stand in for them; the journal is used only at its own path, where sd_journal_send
// finds it.
class VelaSystemLog
{
public:
    // Priorities as syslog numbers them.
    enum Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

    struct Entry
    {
        Priority priority = Info;
        QString message;
        QString order; // VELA_ORDER, left out when empty
        int copy = 0; // VELA_COPY (1 for the first), left out when 0
        QString fault; // VELA_FAULT, left out when empty
    };

    // The name records are filed under (the service's name); set once at start.
    static void setIdentifier(const QString& identifier);
    // false when neither the journal nor syslog took it.
    static bool write(const Entry& entry);

private:
    static bool toJournal(const Entry& entry);
    static bool toSyslog(const Entry& entry);
};
