/*
 * Turns the text of result fields into 16-bit integers and strings. The column type picks the
 * route for an integer: Yes/No is decided by comparing the text with "0", while number and text
 * columns share parseNumber, a finite check, rounding and a range check. The output is written
 * only on success, so after a failure the caller's variable keeps its value.
 */
#include "fieldconversion.h"

#include "databaseerrors.h"
#include "readerprotocol.h"

#include <cmath>

namespace inventory {

namespace proto = readerprotocol;

namespace {

DatabaseResult overflowError()
{
    return DatabaseResult::failure(errors::Overflow, errors::overflow());
}

DatabaseResult typeMismatchError()
{
    return DatabaseResult::failure(errors::TypeMismatch, errors::typeMismatch());
}

bool parseNumber(const QByteArray &text, double *number)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    bool ok = false;
    // &H8000 has six characters and gives 32768 - 65536 = -32768; &H08000 has seven, stays 32768
    // and overflows in toInteger16.
    if (trimmed.size() > 2 && trimmed.at(0) == '&' && (trimmed.at(1) == 'H' || trimmed.at(1) == 'h')) {
        const qlonglong hex = trimmed.mid(2).toLongLong(&ok, 16);
        // A four-digit hexadecimal literal is a 16-bit pattern, as &HFFFF is -1.
        *number = (ok && trimmed.size() <= 6 && hex > 0x7FFF) ? double(hex - 0x10000) : double(hex);
        return ok;
    }
    *number = trimmed.toDouble(&ok);
    return ok;
}

} // namespace

DatabaseResult toInteger16(const QueryField &field, quint8 columnType, qint16 *value)
{
    if (field.isNull)
        return DatabaseResult::failure(errors::InvalidUseOfNull, errors::invalidUseOfNull());
    double number = 0;
    switch (columnType) {
    case proto::TypeBool:
        *value = field.text.trimmed() == "0" ? 0 : -1;
        return DatabaseResult::success();
    case proto::TypeByte:
    case proto::TypeInteger:
    case proto::TypeLong:
    case proto::TypeMoney:
    case proto::TypeSingle:
    case proto::TypeDouble:
    case proto::TypeNumeric:
    case proto::TypeText:
    case proto::TypeMemo:
        if (!parseNumber(field.text, &number))
            return typeMismatchError();
        break;
    default:
        return typeMismatchError();
    }
    // The text "nan" parses as a number, and NaN would pass both range comparisons below and reach
    // the cast.
    if (!std::isfinite(number))
        return overflowError();
    // std::nearbyint rounds in the current mode, which is to nearest, ties to even.
    const double rounded = std::nearbyint(number);
    // Tested after rounding: 32767.4 becomes 32767 and fits, 32767.5 ties to 32768 and overflows,
    // -32768.5 ties to -32768 and fits.
    if (rounded < -32768.0 || rounded > 32767.0)
        return overflowError();
    *value = static_cast<qint16>(rounded);
    return DatabaseResult::success();
}

DatabaseResult toText(const QueryField &field, QString *value)
{
    if (field.isNull)
        return DatabaseResult::failure(errors::InvalidUseOfNull, errors::invalidUseOfNull());
    *value = QString::fromUtf8(field.text);
    return DatabaseResult::success();
}

} // namespace inventory
