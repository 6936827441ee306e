#pragma once

#include <QByteArray>
#include <QString>

namespace inventory {

// The header page of a Jet 4 database file and the database password it keeps. The password is
// masked in the header but the data pages of a password-only file are not encrypted, so no
// reader enforces it: the agent compares it itself before it lets the file be read.
class JetDatabaseHeader
{
public:
    // Bytes of the file start that decode() needs.
    static constexpr int RequiredBytes = 0x98;

    JetDatabaseHeader() = default;
    ~JetDatabaseHeader();
    JetDatabaseHeader(const JetDatabaseHeader &) = delete;
    JetDatabaseHeader &operator=(const JetDatabaseHeader &) = delete;

    // False when fileStart is not the header of a Jet 4 file.
    bool decode(const QByteArray &fileStart);

    // A protected file accepts only its own password (compared case-sensitively); a file without
    // one accepts any.
    bool acceptsPassword(const QString &password) const;

private:
    QString m_password;
};

} // namespace inventory
