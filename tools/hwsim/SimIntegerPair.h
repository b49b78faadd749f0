#pragma once

#include <QString>

// Reads two integers separated by a comma, as in "1303,245" or "-3,2"; false unless the text
// is exactly that.
bool parseIntegerPair(const QString& text, int& first, int& second);
