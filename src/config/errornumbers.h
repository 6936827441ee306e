#pragma once

#include <cstdint>

// Every number the agent shows in an error box or writes as "error N: text". The numbers follow
// the system error codes a user of such an agent already knows from the platform, so that a
// number looked up elsewhere means the same thing here.
namespace config::errors {

// Numbers of the values themselves.
inline constexpr int Overflow = 6;
inline constexpr int TypeMismatch = 13;
inline constexpr int InvalidUseOfNull = 94;

// The device database, as a client of the database engine and its data-access layer sees them
// (HRESULTs as signed 32-bit).
inline constexpr std::int32_t DatabaseUnspecified = -2147467259;        // 0x80004005
inline constexpr std::int32_t DatabaseNotValidPassword = -2147217843;   // 0x80040E4D
inline constexpr std::int32_t DatabaseTableNotFound = -2147217865;      // 0x80040E37
inline constexpr std::int32_t DatabaseNoValueGiven = -2147217904;       // 0x80040E10
inline constexpr std::int32_t DatabaseTypeMismatchInExpr = -2147217913; // 0x80040E07
inline constexpr std::int32_t DatabaseObjectClosed = -2146824584;       // 0x800A0E78
inline constexpr std::int32_t DatabaseStillExecuting = -2146824577;     // 0x800A0E7F
inline constexpr std::int32_t DatabaseItemNotFound = -2146825023;       // 0x800A0CC1

// Mail. A step the server refused carries the SMTP reply code (400-599); a transport failure
// carries MailTransportBase + the libcurl code (1007 = no connection, 1028 = time-out, 1060 =
// certificate not trusted, 1067 = login refused, ...).
inline constexpr int MailTransportBase = 1000;
inline constexpr int MailInvalidConfiguration = 2001; // the server URL cannot be used
inline constexpr int MailInvalidHeader = 2002;     // a header value holds a line break or an unusable address
inline constexpr int MailInvalidRecipient = 2003;  // the recipient cannot stand in an SMTP envelope
inline constexpr int MailNotSignedOn = 2004;       // a step that needs the session after a failed sign-on
inline constexpr int MailNotRun = 2005;            // a step that needs the output of an earlier failed step
inline constexpr int MailLoginNotPerformed = 2006; // credentials set, but the server never confirmed a login
inline constexpr int OutboxUnwritable = 2007;      // the outbox folder cannot be written; nothing is kept
inline constexpr int OutboxRetryRefused = 2008;    // a waiting message was refused for good on a retry
inline constexpr int OutboxRetryExpired = 2009;    // a waiting message could not be sent in the time allowed

// A setting whose value cannot be read and is taken as empty ("the configuration data is corrupt").
inline constexpr int SettingUnreadable = 1610;

// History file.
inline constexpr int HistoryDamaged = 3049;
inline constexpr int HistoryLocked = 3050;
inline constexpr int HistoryTooNew = 3343;
inline constexpr int HistoryNotWritable = 70;
inline constexpr int HistoryDiskFull = 61;
inline constexpr int HistoryOtherFailure = 75;

// Sockets: the echo service, the remote control port and the metrics endpoint (the Winsock codes).
inline constexpr int SocketAccessDenied = 10013; // no ICMP socket, or a port that may not be bound
inline constexpr int SocketInvalidArgument = 10022;
inline constexpr int SocketAddressInUse = 10048;
inline constexpr int SocketAddressNotAvailable = 10049;

// A mute or acknowledgement given in the window that could not be applied to a device (it left the
// table, or answers again): the resource "is not in the correct state".
inline constexpr int AlertRequestRefused = 5023;

// The keychain could not be reached (the credential store's "element not found").
inline constexpr int KeychainUnavailable = 1168;

} // namespace config::errors
