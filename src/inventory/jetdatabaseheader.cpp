/*
 * Recognises a Jet 4 header, recovers the password stored in it and compares a given one with it.
 * decode copies the masked block, runs RC4 over the copy, then uses the creation date found there
 * as a second mask over the password's UTF-16 units. acceptsPassword relies on the last decode
 * having returned true: before that, or after a refusal, the kept password is empty and any
 * password matches.
 */
#include "jetdatabaseheader.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace inventory {

namespace {

constexpr int VersionOffset = 0x14;
constexpr char Jet4Version = 1;
constexpr int MaskedStart = 0x18;
constexpr int MaskedLength = 128;
constexpr int PasswordOffset = 0x42;
constexpr int PasswordBytes = 40;
constexpr int CreationDateOffset = 0x72;
constexpr std::array<unsigned char, 4> HeaderKey = {0xC7, 0xDA, 0x39, 0x6B};
constexpr char Signature[] = "Standard Jet DB";

// Works in place by XOR with a key stream that starts afresh on each call, so data must begin
// where the masked block begins.
void rc4(const std::array<unsigned char, 4> &key, unsigned char *data, int length)
{
    std::array<unsigned char, 256> state{};
    for (int i = 0; i < 256; ++i)
        state[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (int i = 0; i < 256; ++i) {
        j = (j + state[i] + key[i % key.size()]) & 0xFF;
        std::swap(state[i], state[j]);
    }
    unsigned a = 0;
    unsigned b = 0;
    for (int n = 0; n < length; ++n) {
        a = (a + 1) & 0xFF;
        b = (b + state[a]) & 0xFF;
        std::swap(state[a], state[b]);
        data[n] ^= state[(state[a] + state[b]) & 0xFF];
    }
}

} // namespace

JetDatabaseHeader::~JetDatabaseHeader()
{
    m_password.fill(QChar(u'\0'));
}

bool JetDatabaseHeader::decode(const QByteArray &fileStart)
{
    m_password.fill(QChar(u'\0'));
    m_password.clear();
    // The size is tested first because every later read relies on it: 0x18 + 128 = 0x98 bytes. The
    // signature comparison includes its terminating zero.
    if (fileStart.size() < RequiredBytes || fileStart.at(0) != 0 ||
        fileStart.at(VersionOffset) != Jet4Version ||
        std::memcmp(fileStart.constData() + 4, Signature, sizeof Signature) != 0) {
        return false;
    }
    std::array<unsigned char, MaskedLength> block{};
    std::memcpy(block.data(), fileStart.constData() + MaskedStart, block.size());
    rc4(HeaderKey, block.data(), MaskedLength);

    double created = 0;
    std::memcpy(&created, block.data() + (CreationDateOffset - MaskedStart), sizeof created);
    // The whole days of the creation date mask the password; a date that is no number masks
    // nothing rather than overflow the conversion.
    std::int32_t mask = 0;
    if (std::isfinite(created) && created > std::numeric_limits<std::int32_t>::min() &&
        created < std::numeric_limits<std::int32_t>::max()) {
        mask = static_cast<std::int32_t>(created);
    }
    const auto maskBits = static_cast<std::uint32_t>(mask);
    const unsigned char *stored = block.data() + (PasswordOffset - MaskedStart);
    // The four mask bytes repeat, lowest first. Day 36526 is 0x8EAE, giving AE 8E 00 00, so the
    // first, third and later odd characters change and the others stay as stored. A zero unit ends
    // the password, which holds at most 20 units.
    for (int i = 0; i + 1 < PasswordBytes; i += 2) {
        const auto low = static_cast<unsigned char>(stored[i] ^ ((maskBits >> (8 * (i % 4))) & 0xFF));
        const auto high =
            static_cast<unsigned char>(stored[i + 1] ^ ((maskBits >> (8 * ((i + 1) % 4))) & 0xFF));
        const char16_t unit = static_cast<char16_t>(low | (high << 8));
        if (unit == 0)
            break;
        m_password.append(QChar(unit));
    }
    block.fill(0);
    return true;
}

bool JetDatabaseHeader::acceptsPassword(const QString &password) const
{
    return m_password.isEmpty() || m_password == password;
}

} // namespace inventory
