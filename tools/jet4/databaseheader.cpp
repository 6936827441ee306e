#include "jet4/databaseheader.h"

#include <QtEndian>

#include <array>
#include <cmath>
#include <cstring>

namespace jet4 {

namespace {

// Both readers unmask this header range with a fixed RC4 key before reading any field in it.
constexpr std::array<quint8, 4> HeaderKey = {0xC7, 0xDA, 0x39, 0x6B};
constexpr int MaskedStart = 0x18;
constexpr int MaskedLength = 128;
constexpr int CodePageOffset = 0x3C;
constexpr int EncodingKeyOffset = 0x3E;
constexpr int PasswordOffset = 0x42;
constexpr int PasswordBytes = 40;
constexpr int SortOrderOffset = 0x6E;
constexpr int DateOffset = 0x72;
constexpr int VersionOffset = 0x14;
constexpr int MaxPasswordChars = PasswordBytes / 2;
const char Signature[] = "Standard Jet DB";

void rc4(char *data, int length)
{
    std::array<quint8, 256> s;
    for (int i = 0; i < 256; ++i)
        s[i] = quint8(i);
    int j = 0;
    for (int i = 0; i < 256; ++i) {
        j = (j + s[i] + HeaderKey[i % HeaderKey.size()]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    int a = 0;
    int b = 0;
    for (int n = 0; n < length; ++n) {
        a = (a + 1) & 0xFF;
        b = (b + s[a]) & 0xFF;
        std::swap(s[a], s[b]);
        data[n] = char(quint8(data[n]) ^ s[(s[a] + s[b]) & 0xFF]);
    }
}

// The password bytes are additionally XOR-ed with the integral part of the creation date.
std::array<quint8, 4> passwordMask(double creationDate)
{
    const qint32 whole = qint32(std::floor(creationDate));
    std::array<quint8, 4> mask;
    qToLittleEndian<qint32>(whole, mask.data());
    return mask;
}

} // namespace

QByteArray encodeDatabaseHeader(const DatabaseHeader &header, QString *error)
{
    if (header.password.size() > MaxPasswordChars) {
        if (error)
            *error =
                QStringLiteral("The database password is longer than %1 characters.").arg(MaxPasswordChars);
        return {};
    }
    QByteArray page(PageSize, '\0');
    char *p = page.data();
    p[1] = 0x01;
    std::memcpy(p + 4, Signature, sizeof(Signature));
    qToLittleEndian<quint32>(1, p + VersionOffset);
    qToLittleEndian<quint16>(header.codePage, p + CodePageOffset);
    qToLittleEndian<quint32>(header.encodingKey, p + EncodingKeyOffset);
    qToLittleEndian<quint32>(header.sortOrder, p + SortOrderOffset);
    qToLittleEndian<double>(header.creationDate, p + DateOffset);

    const auto mask = passwordMask(header.creationDate);
    for (int i = 0; i < PasswordBytes; ++i) {
        const int unit = i / 2;
        quint8 byte = 0;
        if (unit < header.password.size()) {
            const char16_t c = header.password.at(unit).unicode();
            byte = quint8((i % 2) ? (c >> 8) : (c & 0xFF));
        }
        p[PasswordOffset + i] = char(byte ^ mask[i % 4]);
    }
    rc4(p + MaskedStart, MaskedLength);
    return page;
}

std::optional<DatabaseHeader> decodeDatabaseHeader(const QByteArray &fileStart, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return std::nullopt;
    };
    if (fileStart.size() < MaskedStart + MaskedLength)
        return fail(QStringLiteral("The file is too short for a database header."));
    if (fileStart.at(0) != 0 || std::memcmp(fileStart.constData() + 4, Signature, sizeof(Signature)) != 0)
        return fail(QStringLiteral("The file is not a Jet database."));
    if (fileStart.at(VersionOffset) != 1)
        return fail(QStringLiteral("The file is not a Jet 4 database."));

    QByteArray plain = fileStart.left(MaskedStart + MaskedLength);
    rc4(plain.data() + MaskedStart, MaskedLength);
    const char *p = plain.constData();

    DatabaseHeader header;
    header.codePage = qFromLittleEndian<quint16>(p + CodePageOffset);
    header.encodingKey = qFromLittleEndian<quint32>(p + EncodingKeyOffset);
    header.sortOrder = quint16(qFromLittleEndian<quint32>(p + SortOrderOffset));
    header.creationDate = qFromLittleEndian<double>(p + DateOffset);
    if (!std::isfinite(header.creationDate) || std::fabs(header.creationDate) > 2.0e9)
        return fail(QStringLiteral("The database header holds no valid creation date."));

    const auto mask = passwordMask(header.creationDate);
    for (int unit = 0; unit < MaxPasswordChars; ++unit) {
        const quint8 low = quint8(p[PasswordOffset + 2 * unit]) ^ mask[(2 * unit) % 4];
        const quint8 high = quint8(p[PasswordOffset + 2 * unit + 1]) ^ mask[(2 * unit + 1) % 4];
        const char16_t c = char16_t(low | (high << 8));
        if (c == 0)
            break;
        header.password.append(QChar(c));
    }
    return header;
}

double toOleDate(const QDateTime &dateTime)
{
    static const QDate epoch(1899, 12, 30);
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    const double fraction = time.msecsSinceStartOfDay() / 86400000.0;
    const double days = double(epoch.daysTo(date));
    // Before the epoch the fraction counts away from zero (OLE dates are not continuous there).
    return days >= 0 ? days + fraction : days - fraction;
}

} // namespace jet4
