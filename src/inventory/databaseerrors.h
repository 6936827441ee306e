/*
 * Pairs the error numbers of the device database with their texts, for code that builds a failed
 * DatabaseResult. The numbers are aliases of those in config, so a value is changed there and not
 * here. A number does not settle the text: Connection::open() uses Unspecified with three
 * different ones.
 */
#pragma once

#include "config/errornumbers.h"
#include "config/numericvalue.h"
#include "inventory/readerprotocol.h"

#include <QString>

// Error numbers and texts of the device database, as a client of the database engine and its
// data-access layer sees them, plus the conversion errors of the load.
namespace inventory::errors {

inline constexpr int Unspecified = config::errors::DatabaseUnspecified;
inline constexpr int NotValidPassword = config::errors::DatabaseNotValidPassword;
inline constexpr int ObjectClosed = config::errors::DatabaseObjectClosed;
inline constexpr int StillExecuting = config::errors::DatabaseStillExecuting;
inline constexpr int ItemNotFound = config::errors::DatabaseItemNotFound;
inline constexpr int Overflow = config::errors::Overflow;
inline constexpr int TypeMismatch = config::errors::TypeMismatch;
inline constexpr int InvalidUseOfNull = config::errors::InvalidUseOfNull;

// An empty path is reported with this text too and leaves '' in it.
inline QString couldNotFindFile(const QString &path)
{
    return QStringLiteral("Could not find file '%1'.").arg(path);
}
// For a file that exists but could not be opened for reading.
inline QString cannotOpenFile(const QString &path)
{
    return QStringLiteral("The database engine cannot open the file '%1'. You may need permission to "
                          "view its data.")
        .arg(path);
}
// Covers both a file that is too short and one whose header does not decode.
inline QString unrecognizedFormat(const QString &path)
{
    return QStringLiteral("Unrecognized database format '%1'.").arg(path);
}
// Takes no argument, so neither the path nor the password can get into the text.
inline QString notValidPassword()
{
    return QStringLiteral("Not a valid password.");
}
inline QString objectClosed()
{
    return QStringLiteral("Operation is not allowed when the object is closed.");
}
inline QString stillExecuting()
{
    return QStringLiteral("Operation cannot be performed while executing asynchronously.");
}
inline QString itemNotFound()
{
    return QStringLiteral("Item cannot be found in the collection corresponding to the requested name or "
                          "ordinal.");
}
// The wording comes from config, so this text cannot drift from the one used there.
inline QString overflow()
{
    return config::overflowDescription();
}
// This text and the one for Null have no full stop, unlike the sentences above; code that joins
// texts must allow for both.
inline QString typeMismatch()
{
    return QStringLiteral("Type mismatch");
}
inline QString invalidUseOfNull()
{
    return QStringLiteral("Invalid use of Null");
}

} // namespace inventory::errors
