#pragma once

#include <QTest>

// What a test needs of the machine (mount namespaces, a wired COM port). Missing, the test
// is skipped on a developer's machine but fails in CI (CI set), where a skip would let a
// run pass having tested nothing.
#define REQUIRE_PREREQUISITE(present, what)                                                       \
    do {                                                                                          \
        if (!(present)) {                                                                         \
            const QByteArray what_ =                                                              \
                QStringLiteral("missing prerequisite: %1").arg(what).toLocal8Bit();               \
            if (qEnvironmentVariableIsSet("CI"))                                                  \
                QFAIL(what_.constData());                                                         \
            QSKIP(what_.constData());                                                             \
        }                                                                                         \
    } while (false)
