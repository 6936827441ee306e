/*
 * Puts an existing DevicesPage into a top-level window and remembers where the user left it. The
 * constructor takes the page into its layout; open() places the window on its first call and
 * afterwards just shows, raises and focuses it. hideEvent() stores the geometry under the same
 * name that open() restores it from.
 */
#include "app/devicetablewindow.h"

#include "app/devicespage.h"
#include "app/windowstate.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

namespace app {

namespace {

const QString StateName = QStringLiteral("DeviceTable");

} // namespace

DeviceTableWindow::DeviceTableWindow(DevicesPage *page, QWidget *parent)
    : QWidget(parent, Qt::Window), m_page(page)
{
    setObjectName(QStringLiteral("DeviceTableWindow"));
    setWindowTitle(tr("Devices"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        auto *shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
}

QSize DeviceTableWindow::defaultSize() const
{
    const QMargins margins = m_page->layout()->contentsMargins();
    QSize wanted(m_page->tableWidth() + margins.left() + margins.right(), 640);
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // Leave room for the frame the window manager adds.
        const QSize room = screen->availableGeometry().size() - QSize(40, 60);
        // With 1280x600 free the room is 1240x540, so the 640 wanted in height becomes 540.
        wanted = wanted.boundedTo(room);
    }
    return wanted;
}

void DeviceTableWindow::open()
{
    if (!m_placed) {
        m_placed = true;
        // restoreGeometry() returns false for an empty or unusable array, so a first run gets the
        // default size, centred.
        if (!restoreGeometry(windowstate::geometry(StateName))) {
            resize(defaultSize());
            if (const QScreen *screen = QGuiApplication::primaryScreen())
                move(screen->availableGeometry().center() - rect().center());
        }
    }
    show();
    raise();
    activateWindow();
    m_page->table()->setFocus(Qt::ActiveWindowFocusReason);
}

void DeviceTableWindow::hideEvent(QHideEvent *event)
{
    // Without WA_DeleteOnClose, close() just hides the window, so Esc and Ctrl+W save through here
    // too.
    windowstate::setGeometry(StateName, saveGeometry());
    QWidget::hideEvent(event);
}

} // namespace app
