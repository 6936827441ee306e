#pragma once

#include <QString>

namespace config {

// Secrets handed to a service by its service manager (systemd credentials): one file per secret
// in the folder $CREDENTIALS_DIRECTORY, named after the keychain key ("DatabasePassword",
// "MailPassword"). Where that folder is set, its files take precedence over the keychain, so a
// service needs no desktop keyring.
class CredentialFiles
{
public:
    // Files larger than this are refused: a secret is short, and a huge file is a mistake.
    static constexpr qint64 MaxSize = 64 * 1024;

    struct Result
    {
        enum class Kind {
            NotConfigured, // no credentials folder, or no file for this key: ask the keychain
            Found,         // value holds the secret
            Refused,       // the file exists but is empty, unreadable or too large: no password
        };
        Kind kind = Kind::NotConfigured;
        QString value;
        // For Refused: why, for standard error. Never holds any of the file's content.
        QString problem;
    };

    // The folder from the environment (CREDENTIALS_DIRECTORY); empty when unset.
    static QString folderFromEnvironment();

    explicit CredentialFiles(const QString &folder = folderFromEnvironment());

    bool configured() const { return !m_folder.isEmpty(); }
    // Reads the secret `key`. One trailing line break (LF or CR LF) is not part of the secret.
    Result read(const QString &key) const;

private:
    QString m_folder;
};

} // namespace config
