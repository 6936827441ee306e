#pragma once

// Wire format between the device reader process and the agent. Plain C++ so that the reader
// needs no Qt. All integers are little-endian.
//
//   header : magic (8 bytes), u16 column count, per column: u8 type, u16 name length, name (UTF-8)
//   row    : 'R', per column: u32 length (NullLength = Null), bytes
//   error  : 'X', i32 error number, u16 length, description (UTF-8); the stream ends after it
//   end    : 'E', u32 number of rows sent; the stream ends after it
//
// The end frame carries the row count so that output cut short anywhere is detected.

#include "config/errornumbers.h"

#include <cstdint>

namespace inventory::readerprotocol {

inline constexpr char Magic[8] = {'T', 'V', 'D', 'R', '0', '0', '1', '\n'};
inline constexpr std::uint32_t NullLength = 0xFFFFFFFFu;
inline constexpr std::uint32_t MaxFieldLength = 1u << 20;
inline constexpr std::uint16_t MaxColumns = 255;
inline constexpr char RowTag = 'R';
inline constexpr char ErrorTag = 'X';
inline constexpr char EndTag = 'E';

// Column type codes as the Jet file stores them.
enum ColumnType : std::uint8_t {
    TypeBool = 0x01,
    TypeByte = 0x02,
    TypeInteger = 0x03,
    TypeLong = 0x04,
    TypeMoney = 0x05,
    TypeSingle = 0x06,
    TypeDouble = 0x07,
    TypeDateTime = 0x08,
    TypeBinary = 0x09,
    TypeText = 0x0A,
    TypeOle = 0x0B,
    TypeMemo = 0x0C,
    TypeReplicationId = 0x0F,
    TypeNumeric = 0x10,
};

// Error numbers as an ADO client of the Jet 4.0 provider sees them (HRESULTs as signed 32-bit).
inline constexpr std::int32_t ErrUnspecified = config::errors::DatabaseUnspecified;
inline constexpr std::int32_t ErrNotValidPassword = config::errors::DatabaseNotValidPassword;
inline constexpr std::int32_t ErrTableNotFound = config::errors::DatabaseTableNotFound;
inline constexpr std::int32_t ErrNoValueGiven = config::errors::DatabaseNoValueGiven;
inline constexpr std::int32_t ErrTypeMismatchInExpr = config::errors::DatabaseTypeMismatchInExpr;

// Exit codes of the reader.
inline constexpr int ExitOk = 0;
inline constexpr int ExitDatabaseError = 2;
inline constexpr int ExitUsage = 3;
inline constexpr int ExitOutputError = 4;

} // namespace inventory::readerprotocol
