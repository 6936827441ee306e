#pragma once

#include <QString>

// Making writes durable differs by platform; each platform's file (outboxfolder_<platform>.cpp)
// defines these.
namespace notify::detail {

// Makes a rename or removal in folder durable.
void syncFolder(const QString &folder);

// Makes what was written to the open file with this handle durable; false when it could not.
bool syncFile(int handle);

} // namespace notify::detail
