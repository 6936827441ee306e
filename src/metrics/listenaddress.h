#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

namespace metrics {

// Where the metrics endpoint listens, from the MetricsListen setting: "host:port" with an IPv4
// address, "[IPv6]:port" or "localhost:port" (127.0.0.1). "0.0.0.0:port" listens on every IPv4
// address, "[::]:port" on every address, IPv4 and IPv6 alike. Port 0 takes any free port. Host
// names other than localhost are refused: the agent does no name lookups for it.
struct ListenAddress
{
    QHostAddress address;
    quint16 port = 0;

    // Surrounding blanks are ignored; nullopt when the text is no such address.
    static std::optional<ListenAddress> parse(const QString &text);
    QString toString() const;
};

} // namespace metrics
