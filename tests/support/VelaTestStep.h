#pragma once

#include <QtTest>

// Runs a test helper that checks with QVERIFY or QTRY_VERIFY and leaves the calling test function
// when the helper failed.
#define VELA_STEP(helperCall)                                                                                          \
    do {                                                                                                               \
        helperCall;                                                                                                    \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)
