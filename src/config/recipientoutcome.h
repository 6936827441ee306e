#pragma once

#include <QString>

#include <optional>

namespace config {

// What one operation on the recipient list asks the window to show. After every operation the
// window mirrors the list's entries, selection and button states from RecipientList.
struct RecipientOutcome
{
    enum class Kind {
        Done,           // done; a change has been saved
        NothingToDo,    // double-click on an empty list
        InvalidAddress, // warning box: nothing changed
        NoSelection,    // warning box: Edit needs a selected entry; nothing changed
        ListFull,       // error box: no room for another entry; nothing changed
        LoadFailed,     // error box: the entries read before the error are in the list
        SaveFailed,     // error box: the list keeps the change, the file was not written
        SaveRefused,    // warning box: the file is protected after a failed load; the list keeps the change
    };

    Kind kind = Kind::Done;
    int errorNumber = 0;                // title of the error box
    QString message;                    // text of the warning or error box
    std::optional<QString> addressText; // new text of the address box (double-click)

    bool showsWarning() const
    {
        return kind == Kind::InvalidAddress || kind == Kind::NoSelection || kind == Kind::SaveRefused;
    }
    bool showsErrorBox() const
    {
        return kind == Kind::ListFull || kind == Kind::LoadFailed || kind == Kind::SaveFailed;
    }
};

} // namespace config
