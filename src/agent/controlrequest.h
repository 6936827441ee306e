#pragma once

#include <QString>

#include <optional>

namespace agent {

// One request of the local alert control socket, and its wire form: one line of fields separated
// by tabs, the verb first. Everything that arrives on the socket is outside input: parse() checks
// every field and refuses what it does not know.
//
//   mute <TAB> ADDRESS[/MACHNO] <TAB> DURATION|until-up [<TAB> COMMENT]
//   unmute <TAB> ADDRESS[/MACHNO]
//   ack <TAB> ADDRESS[/MACHNO] [<TAB> COMMENT]
//   list-muted
//
// The answer is zero or more lines of text, then "ok" or "error <TAB> reason".
struct ControlRequest
{
    enum class Verb { Mute, Unmute, Acknowledge, ListMuted };

    static constexpr int MaxCommentLength = 200;
    static constexpr int MaxLineLength = 1024;
    static constexpr qint64 MaxMuteSeconds = 366LL * 24 * 3600;

    Verb verb = Verb::ListMuted;
    QString address;
    std::optional<qint16> machNo;  // none: every device at the address
    std::optional<qint64> seconds; // mute only; none: until the device answers
    QString comment;

    QString toLine() const;

    struct Parsed;
    static Parsed parse(const QString &line);

    // "ADDRESS" or "ADDRESS/MACHNO"; false when either part is not acceptable.
    static bool parseSelector(const QString &text, ControlRequest &request);
    // "90m", "4h", "2d": whole minutes, hours or days up to MaxMuteSeconds; "until-up" gives none.
    static std::optional<std::optional<qint64>> parseDuration(const QString &text);
    // Printable characters only (no line breaks, tabs or other controls), at most MaxCommentLength.
    static bool commentAcceptable(const QString &text);
};

struct ControlRequest::Parsed
{
    std::optional<ControlRequest> request;
    QString error; // why the request was refused
};

} // namespace agent
