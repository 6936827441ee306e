#pragma once

#include "config/recipientoutcome.h"

#include <QString>
#include <QStringList>

namespace config {

// The recipient list behind the window's list box: entries, the selected entry, the state of
// the Delete and Edit buttons and the file that keeps the list between runs. Every change is
// written to the file at once. After a load that failed the file is never written again in
// this run, so a list read only in part cannot replace the whole one.
class RecipientList
{
public:
    static constexpr int MaxEntries = 32767; // entry indexes are 16-bit

    explicit RecipientList(const QString &path);

    QString path() const { return m_path; }
    const QStringList &entries() const { return m_entries; }
    int count() const { return static_cast<int>(m_entries.size()); }
    int selectedIndex() const { return m_selected; } // -1: none
    bool deleteEnabled() const { return m_deleteEnabled; }
    bool editEnabled() const { return m_editEnabled; }
    bool saveRefused() const { return m_saveRefused; }

    // Fills the list from the file; with no file the list stays as it is.
    RecipientOutcome load();
    // The user selected an entry (-1 or an index outside the list clears the selection).
    void select(int index);

    RecipientOutcome add(const QString &text);
    RecipientOutcome deleteSelected();
    RecipientOutcome edit(const QString &text);
    // The entry under the pointer (or -1 for none) was double-clicked.
    RecipientOutcome doubleClick(int index);

    static QString invalidAddressMessage(const QString &text);
    static QString noSelectionMessage();
    QString saveRefusedMessage() const;

private:
    RecipientOutcome save();
    void setButtonsEnabled(bool enabled);

    QString m_path;
    QStringList m_entries;
    int m_selected = -1;
    // Both buttons start enabled, as the window is designed; a successful load sets them.
    bool m_deleteEnabled = true;
    bool m_editEnabled = true;
    bool m_saveRefused = false;
};

} // namespace config
