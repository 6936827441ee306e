#pragma once

#include <QString>

namespace agent {

// `--send`: one datagram of one command byte to a running agent's remote control. Returns the
// exit status (CommandLine::ExitOk or ExitFailure) after writing a one-line reason to standard
// error on failure. A host name is resolved (blocking; this mode has no event loop to keep alive).
int sendCommand(char payload, const QString &host, quint16 port);

} // namespace agent
