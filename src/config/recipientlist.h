#pragma once

#include "config/recipientoutcome.h"

#include <QString>
#include <QStringList>

namespace config {

// The recipients of the mails: entries, the selected entry, whether the selected entry may be
// deleted or edited, and the file that keeps the list between runs. Every change is written to
// the file at once. After a load that failed the file is never written again in this run, so a
// list read only in part cannot replace the whole one.
class RecipientList
{
public:
    static constexpr int MaxEntries = 32767; // entry indexes are 16-bit

    explicit RecipientList(const QString &path);

    QString path() const { return m_path; }
    const QStringList &entries() const { return m_entries; }
    int count() const { return static_cast<int>(m_entries.size()); }
    int selectedIndex() const { return m_selected; } // -1: none
    bool canDeleteSelected() const { return m_canDeleteSelected; }
    bool canEditSelected() const { return m_canEditSelected; }
    bool saveRefused() const { return m_saveRefused; }

    // Fills the list from the file; with no file the list stays as it is.
    RecipientOutcome load();
    // The user selected an entry (-1 or an index outside the list clears the selection).
    void select(int index);

    RecipientOutcome add(const QString &text);
    RecipientOutcome deleteSelected();
    RecipientOutcome edit(const QString &text);
    // Takes the entry at index as the selection (an index outside the list keeps the current
    // one) and hands back the selected entry's text (empty with no selection) to work on.
    RecipientOutcome pick(int index);

    static QString invalidAddressMessage(const QString &text);
    static QString noSelectionMessage();
    QString saveRefusedMessage() const;

private:
    RecipientOutcome save();
    void setChangesAllowed(bool allowed);

    QString m_path;
    QStringList m_entries;
    int m_selected = -1;
    // Changes are allowed until a successful load says whether there is anything to change.
    bool m_canDeleteSelected = true;
    bool m_canEditSelected = true;
    bool m_saveRefused = false;
};

} // namespace config
