#pragma once

#include <QWidget>

namespace app {

class DevicesPage;

// The device table in a window of its own, so that it has room beside the main window's fixed
// size. It opens wide enough for every column on a 1280x800 screen, keeps its size and place
// (window state, not Options) and closes with Esc or Ctrl+W; closing only hides it.
class DeviceTableWindow : public QWidget
{
    Q_OBJECT
public:
    // Takes the page into the window.
    explicit DeviceTableWindow(DevicesPage *page, QWidget *parent = nullptr);

    DevicesPage &page() const { return *m_page; }
    // Shows the window (where it was last, or at its default size centred on the screen), raises
    // it and gives it the focus.
    void open();
    // Wide enough for all columns, as tall as fits, within the screen's free area.
    QSize defaultSize() const;

protected:
    void hideEvent(QHideEvent *event) override;

private:
    DevicesPage *m_page = nullptr;
    bool m_placed = false;
};

} // namespace app
