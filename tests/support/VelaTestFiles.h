#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The whole content of a file or resource; empty when it cannot be read.
QByteArray readTestFile(const QString& path);
// Creates or replaces a file with bytes; a file that cannot be opened fails the running test.
void writeTestFile(const QString& path, const QByteArray& bytes);
// Each copy of an order folder's progress file as "state sheets", with the reason when there is one.
QStringList progressOf(const QString& folder);
