#pragma once

#include "databaseresult.h"
#include "queryrow.h"

#include <QString>

namespace inventory {

// Conversions of a result value the way an assignment to a 16-bit integer or a text variable
// converts it: Null fails with "Invalid use of Null" (94); a number is rounded half to even and
// fails with "Overflow" (6) outside -32768..32767; a text must hold a number, else "Type mismatch"
// (13); Yes/No gives -1 and 0.
DatabaseResult toInteger16(const QueryField &field, quint8 columnType, qint16 *value);

// Null fails with "Invalid use of Null" (94); anything else is its text.
DatabaseResult toText(const QueryField &field, QString *value);

} // namespace inventory
