// The recipient file on arbitrary bytes: the parser, the reader over a device and the writer must
// agree. Entries never hold a CR (it ends a line), formatting the entries and parsing them again
// gives the same entries, and a file that is already in the written form is kept byte for byte.

#include "config/recipientfile.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList entries = config::RecipientFile::parse(bytes);

    // Every CR in the bytes ends a line (a CR LF pair ends one line), and so does the end of
    // bytes that do not end with a line end.
    qsizetype lineEnds = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r')
            ++lineEnds;
    }
    const bool openLast = !bytes.isEmpty() && !bytes.endsWith('\r') && !bytes.endsWith("\r\n");
    if (entries.size() != lineEnds + (openLast ? 1 : 0))
        std::abort();
    for (const QString &entry : entries) {
        if (entry.contains(QLatin1Char('\r')))
            std::abort();
    }

    const QByteArray written = config::RecipientFile::format(entries);
    if (config::RecipientFile::parse(written) != entries)
        std::abort();
    if (config::RecipientFile::format(config::RecipientFile::parse(written)) != written)
        std::abort();

    QBuffer device;
    device.setData(bytes);
    if (!device.open(QIODevice::ReadOnly))
        std::abort();
    const config::RecipientLoadResult read = config::RecipientFile::read(device);
    if (!read.ok || read.entries != entries)
        std::abort();
    return 0;
}
