#pragma once

#include <QString>

namespace agent {

// "error N: text" on standard error, flushed: how an error reaches a service's journal, and the
// record the window keeps beside its error box.
void writeErrorLine(int number, const QString &text);
// One line of text on standard error, flushed.
void writeNoteLine(const QString &text);

} // namespace agent
