/*
 * Keeps the recipient entries, the selection and the flags for deleting and editing in step, and
 * writes the list to its file after a change. load() is meant to come first: it fills the list
 * and, when it fails, blocks later saves. add(), deleteSelected() and edit() change the list in
 * memory and then end in save(), whose outcome they return, so a failed or refused save does not
 * undo the change.
 */
#include "config/recipientlist.h"

#include "config/emailaddress.h"
#include "config/numericvalue.h"
#include "config/recipientfile.h"

#include <QDir>

namespace config {

RecipientList::RecipientList(const QString &path) : m_path(path) {}

QString RecipientList::invalidAddressMessage(const QString &text)
{
    return text + QLatin1String(" is not a valid email address");
}

QString RecipientList::noSelectionMessage()
{
    return QStringLiteral("Select the email address to edit in the list first.");
}

QString RecipientList::saveRefusedMessage() const
{
    return QStringLiteral("The recipient list was not saved: the file %1 could not be read completely when "
                          "the program started, so it is kept as it is. The change holds until the program "
                          "ends.")
        .arg(QDir::toNativeSeparators(m_path));
}

void RecipientList::setChangesAllowed(bool allowed)
{
    m_canDeleteSelected = allowed;
    m_canEditSelected = allowed;
}

RecipientOutcome RecipientList::load()
{
    RecipientLoadResult loaded = RecipientFile::load(m_path);
    // With no file the entries and the selection stay, and just the flags are brought in line with
    // them.
    if (!loaded.existed && loaded.ok) {
        setChangesAllowed(!m_entries.isEmpty());
        return {};
    }
    // An old index could point outside the new entries, or at a different address.
    m_selected = -1;
    m_entries = std::move(loaded.entries);
    // A list that is too long counts as a failed load: from 40000 lines the first 32767 are kept,
    // and saving is blocked because it would cut the rest from the file.
    if (loaded.ok && m_entries.size() > MaxEntries) {
        m_entries.resize(MaxEntries);
        loaded.ok = false;
        loaded.errorNumber = OverflowErrorNumber;
        loaded.description = overflowDescription();
    }
    if (!loaded.ok) {
        // What changes are allowed stays as it was; the partial list must not overwrite the file.
        m_saveRefused = true;
        return {RecipientOutcome::Kind::LoadFailed, loaded.errorNumber, loaded.description, std::nullopt};
    }
    setChangesAllowed(!m_entries.isEmpty());
    return {};
}

void RecipientList::select(int index)
{
    // Keeps m_selected at -1 or a valid index, which edit() and pick() rely on when they index the
    // list.
    m_selected = index >= 0 && index < count() ? index : -1;
}

// Both checks come before the list is touched, so a rejected text changes nothing. An accepted one
// goes to the end and becomes the selection. Duplicates are not looked for.
RecipientOutcome RecipientList::add(const QString &text)
{
    if (!config::isValidEmailAddress(text))
        return {RecipientOutcome::Kind::InvalidAddress, 0, invalidAddressMessage(text), std::nullopt};
    if (count() >= MaxEntries)
        return {RecipientOutcome::Kind::ListFull, OverflowErrorNumber, overflowDescription(), std::nullopt};
    m_entries.append(text);
    m_selected = count() - 1;
    setChangesAllowed(true);
    return save();
}

RecipientOutcome RecipientList::deleteSelected()
{
    int index = m_selected;
    // With no selection nothing is removed, and the list is saved as it stands.
    if (index >= 0 && index < count())
        m_entries.removeAt(index);
    if (!m_entries.isEmpty()) {
        // The selection stays at the same position, where the next entry has moved up. If the last
        // one was removed it steps back: deleting index 2 of 3 leaves 2 entries and selects index
        // 1.
        if (count() == index)
            --index;
        select(index);
    } else {
        m_selected = -1;
        setChangesAllowed(false);
    }
    return save();
}

// The address is checked before the selection, so an invalid text is reported first even when
// nothing is selected.
RecipientOutcome RecipientList::edit(const QString &text)
{
    if (!config::isValidEmailAddress(text))
        return {RecipientOutcome::Kind::InvalidAddress, 0, invalidAddressMessage(text), std::nullopt};
    if (m_selected < 0)
        return {RecipientOutcome::Kind::NoSelection, 0, noSelectionMessage(), std::nullopt};
    m_entries[m_selected] = text;
    return save();
}

RecipientOutcome RecipientList::pick(int index)
{
    if (m_entries.isEmpty())
        return {RecipientOutcome::Kind::NothingToDo, 0, {}, std::nullopt};
    if (index >= 0 && index < count())
        m_selected = index;
    RecipientOutcome outcome;
    // The text is set even when it is empty, so the caller can tell "clear the box" from the
    // empty-list case above, which carries no text.
    outcome.addressText = m_selected >= 0 ? m_entries.at(m_selected) : QString();
    return outcome;
}

RecipientOutcome RecipientList::save()
{
    // Checked before the file is touched. The entries in memory keep the change for this run.
    if (m_saveRefused)
        return {RecipientOutcome::Kind::SaveRefused, 0, saveRefusedMessage(), std::nullopt};
    const RecipientSaveResult saved = RecipientFile::save(m_path, m_entries);
    if (!saved.ok)
        return {RecipientOutcome::Kind::SaveFailed, saved.errorNumber, saved.description, std::nullopt};
    return {};
}

} // namespace config
