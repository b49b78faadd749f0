#pragma once

#include <QString>
#include <QtTest>

// Waits until expr holds, by the wall clock, and fails naming what it waited for. QTRY_* count
// only their own sleeps, so a check that is slow on a loaded machine (a request to the service,
// a command to the simulator) stretches them far past their bound, into the test framework's
// watchdog.
#define VELA_WAIT_FOR(expr, timeoutMs, what)                                                                           \
    do {                                                                                                               \
        if (!QTest::qWaitFor([&]() { return bool(expr); }, timeoutMs))                                                 \
            QVERIFY2(expr, qPrintable(QStringLiteral("waiting for %1: not within %2 ms").arg(what).arg(timeoutMs)));   \
    } while (false)
